// Writing one frame: the length header, the blank line, the body, then a flush.
#include "plugin/wire/frame.h"

#include <fmt/format.h>

namespace quillmark::plugin::wire {

base::Result<void> write_frame(ByteSink& writer, std::string_view body) {
    auto io = [](const base::Error& cause) {
        return base::Error::typed(TransportError(IoFailure{IoErrorKind::Other, cause.joined()}));
    };
    if (auto r = writer.write(fmt::format("Content-Length: {}\r\n\r\n", body.size())); !r.ok()) return io(r.error());
    if (auto r = writer.write(body); !r.ok()) return io(r.error());
    if (auto r = writer.flush(); !r.ok()) return io(r.error());
    return base::ok();
}

} // namespace quillmark::plugin::wire
