// Reads libfyaml's event stream into owned events, resolving anchors as they complete, so that
// styles, tags and positions survive and the one-document and depth limits hold while parsing.
#include "config/yaml/yaml_events.h"

#include <libfyaml.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "config/yaml/yaml_input_check.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_LEAK_CHECKED 1
#endif
#endif
#ifdef QM_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace quillmark::config::yaml {
namespace {

struct DiagFree {
    void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserFree {
    void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

class OwnedEvent {
public:
    OwnedEvent(fy_parser* parser, fy_event* event) : m_parser(parser), m_event(event) {}
    ~OwnedEvent() {
        if (m_event != nullptr) fy_parser_event_free(m_parser, m_event);
    }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    fy_event* get() const { return m_event; }

private:
    fy_parser* m_parser;
    fy_event* m_event;
};

std::string token_text(fy_token* token) {
    if (token == nullptr) return {};
#ifdef QM_LEAK_CHECKED
    // libfyaml 0.7.12 formats a quoted scalar through an iterator whose chunk array it grows with
    // realloc and, for a single-quoted scalar of many doubled quotes ('''.NAN'''''''''''''''''),
    // never frees: the block is lost inside this one call, with no pointer left that the event,
    // parser or diagnostics could release. Only what libfyaml allocates during the call is
    // exempt; a token, event or parser of ours left unfreed is still reported.
    __lsan::ScopedDisabler libfyaml_formatting;
#endif
    size_t len = 0;
    const char* text = fy_token_get_text(token, &len);
    return text == nullptr ? std::string{} : std::string(text, len);
}

std::optional<Mark> to_mark(const fy_mark* mark) {
    if (mark == nullptr || mark->line < 0) return std::nullopt;
    return Mark{mark->line + 1, mark->column + 1};
}

ScalarStyle to_style(fy_scalar_style style) {
    switch (style) {
    case FYSS_SINGLE_QUOTED: return ScalarStyle::SingleQuoted;
    case FYSS_DOUBLE_QUOTED: return ScalarStyle::DoubleQuoted;
    case FYSS_LITERAL: return ScalarStyle::Literal;
    case FYSS_FOLDED: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
    }
}

base::Error parser_failure(fy_diag* diag, Mark last) {
    void* iter = nullptr;
    if (fy_diag_error* err = fy_diag_errors_iterate(diag, &iter); err != nullptr && err->msg != nullptr)
        return yaml_error(err->msg, Mark{err->line, err->column});
    return yaml_error("unexpected end of the YAML stream", last);
}

// Collects events and the anchors of completed nodes.
class Collector {
public:
    base::Result<void> add(fy_event* e, Mark mark) {
        Event event;
        event.mark = mark;
        event.tag = token_text(fy_event_get_tag_token(e));
        std::string anchor = token_text(fy_event_get_anchor_token(e));
        size_t index = m_events.size();
        switch (e->type) {
        case FYET_SCALAR: {
            fy_token* value = fy_event_get_token(e);
            event.style = to_style(fy_token_scalar_style(value));
            event.text = token_text(value);
            // The parser marks the first character inside the quotes; the quote opens the value.
            if ((event.style == ScalarStyle::SingleQuoted || event.style == ScalarStyle::DoubleQuoted) &&
                event.mark.column > 1)
                --event.mark.column;
            if (!anchor.empty()) m_anchors[anchor] = index;
            break;
        }
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START:
            if (static_cast<int>(m_open.size()) + 1 > kMaxDepth) return yaml_error("recursion limit exceeded", mark);
            event.type = e->type == FYET_MAPPING_START ? Event::Type::MappingStart : Event::Type::SequenceStart;
            m_open.emplace_back(std::move(anchor), index);
            break;
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END: {
            event.type = Event::Type::CollectionEnd;
            auto [name, start] = std::move(m_open.back());
            m_open.pop_back();
            if (!name.empty()) m_anchors[name] = start;
            break;
        }
        case FYET_ALIAS: {
            event.type = Event::Type::Alias;
            auto found = m_anchors.find(token_text(fy_event_get_token(e)));
            if (found == m_anchors.end()) return yaml_error("unknown anchor", mark);
            event.target = found->second;
            break;
        }
        default: return base::ok();
        }
        m_events.push_back(std::move(event));
        return base::ok();
    }

    std::vector<Event> take() { return std::move(m_events); }

private:
    std::vector<Event> m_events;
    std::vector<std::pair<std::string, size_t>> m_open; // anchor (or "") and start of each open collection
    std::unordered_map<std::string, size_t> m_anchors;
};

} // namespace

base::Result<std::vector<Event>> read_events(std::string_view text) {
    if (auto bad = check_yaml_characters(text)) return base::Error::typed(std::move(*bad));

    fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    diag_cfg.fp = nullptr;
    std::unique_ptr<fy_diag, DiagFree> diag(fy_diag_create(&diag_cfg));
    if (!diag) return base::Error("cannot create the YAML diagnostics");
    fy_diag_set_collect_errors(diag.get(), true);

    fy_parse_cfg cfg{};
    // The depth limit is ours (kMaxDepth); the event parser itself does not recurse.
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_DISABLE_DEPTH_LIMIT);
    cfg.diag = diag.get();
    std::unique_ptr<fy_parser, ParserFree> parser(fy_parser_create(&cfg));
    if (!parser) return base::Error("cannot create the YAML parser");
    if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
        return base::Error("cannot hand the text to the YAML parser");

    Collector collector;
    int documents = 0;
    Mark last{1, 1};
    for (;;) {
        OwnedEvent event(parser.get(), fy_parser_parse(parser.get()));
        fy_event* e = event.get();
        if (e == nullptr) return parser_failure(diag.get(), last);
        // An empty scalar has no position of its own: it stands where the previous event ended.
        Mark mark = to_mark(fy_event_start_mark(e)).value_or(last);
        if (auto end = to_mark(fy_event_end_mark(e))) last = *end;
        if (e->type == FYET_STREAM_END) return collector.take();
        if (e->type == FYET_DOCUMENT_START && ++documents > 1)
            return yaml_error("deserializing from YAML containing more than one document is not supported", Mark{});
        QM_TRY(collector.add(e, mark));
    }
}

} // namespace quillmark::config::yaml
