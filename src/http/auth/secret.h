// A shared, read-only secret (the bearer token, the hmac key). It has no formatter and no
// stream operator, so it cannot reach a log event, an error text or a span by accident.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillmark::http {

class Secret {
public:
    explicit Secret(std::string value) : m_value(std::make_shared<const std::string>(std::move(value))) {}
    // The bytes, for comparing and keying only.
    std::string_view expose() const { return *m_value; }

private:
    std::shared_ptr<const std::string> m_value;
};

} // namespace quillmark::http
