// Builds the YAML node tree from libfyaml's event stream, so that styles, tags, positions and
// repeated keys survive, and the depth, alias and one-document limits hold while reading.
#include "config/yaml_tree.h"

#include <libfyaml.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "config/yaml_input_check.h"

namespace quillmark::config::yaml {

bool Node::is_plain_scalar() const {
    // A "!!str" or non-specific "!" tag makes even an unquoted scalar a string.
    return kind == NodeKind::Scalar && style == ScalarStyle::Plain && tag != "tag:yaml.org,2002:str" && tag != "!";
}

bool Node::is_empty_plain() const { return is_plain_scalar() && text.empty(); }

bool Node::is_null() const {
    return is_plain_scalar() && (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

std::string with_position(std::string_view message, Mark mark) {
    if (mark.line <= 0) return std::string(message);
    return fmt::format("{} at line {} column {}", message, mark.line, mark.column);
}

namespace {

base::Error yaml_error(std::string_view message, Mark mark) {
    return base::Error::typed(YamlError{with_position(message, mark), mark});
}

struct DiagFree {
    void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserFree {
    void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

// Owns one parser event and hands it back to the parser that made it, so it must be destroyed
// before that parser. Copying is disabled because two owners would free the same event twice.
class Event {
public:
    Event(fy_parser* parser, fy_event* event) : m_parser(parser), m_event(event) {}
    ~Event() {
        if (m_event != nullptr) fy_parser_event_free(m_parser, m_event);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    fy_event* get() const { return m_event; }

private:
    fy_parser* m_parser;
    fy_event* m_event;
};

// Copies the text out, so the result outlives the event that holds the token. A missing token, as
// for a node without an anchor or tag, gives an empty string.
std::string token_text(fy_token* token) {
    if (token == nullptr) return {};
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

// A node under construction with the measures the limits need.
struct Built {
    // For `[[a]]` the scalar has height 0 and count 1, the inner sequence 1 and 2, the outer 2 and
    // 3.
    Node node;
    int height = 0;   // collections nested in the node, itself included
    size_t count = 1; // nodes in the subtree
};

// A collection still open. In a mapping, `key` holds a finished key until its value is complete;
// sequences leave it empty.
struct Frame {
    Built built;
    std::string anchor;
    std::optional<Node> key;
};

// Assembles the tree from events in document order. open pushes a frame, while close, scalar and
// alias each finish a node and pass it to complete, which attaches it to the innermost open frame
// or makes it the root. The height and count gathered on the way let alias check the limits before
// it copies anything.
class Builder {
public:
    base::Result<void> open(NodeKind kind, std::string anchor, std::string tag, Mark mark) {
        // The new collection counts too: with 128 already open, the next one is refused.
        if (static_cast<int>(m_stack.size()) + 1 > kMaxDepth) return yaml_error("recursion limit exceeded", mark);
        Frame frame;
        frame.built.node.kind = kind;
        frame.built.node.tag = std::move(tag);
        frame.built.node.mark = mark;
        frame.anchor = std::move(anchor);
        m_stack.push_back(std::move(frame));
        return base::ok();
    }

    void close() {
        Frame frame = std::move(m_stack.back());
        // The frame must leave the stack before complete runs, or the node would be attached to
        // itself instead of its parent. Each call needs a matching open.
        m_stack.pop_back();
        frame.built.height += 1;
        complete(std::move(frame.built), frame.anchor);
    }

    void scalar(Node node, const std::string& anchor) { complete(Built{std::move(node), 0, 1}, anchor); }

    base::Result<void> alias(const std::string& name, Mark mark) {
        auto found = m_anchors.find(name);
        // Anchors are recorded only when their node completes, so an alias inside the node it
        // names does not find that node, and the tree cannot contain itself.
        if (found == m_anchors.end()) return yaml_error("unknown anchor", mark);
        const Built& target = found->second;
        // The copy lands below the open collections: with 100 open, a target of height 28 fits and
        // one of height 29 is refused.
        if (static_cast<int>(m_stack.size()) + target.height > kMaxDepth)
            return yaml_error("recursion limit exceeded", mark);
        // The total runs over the whole document. Counts include nodes that came from earlier
        // aliases, so nested aliases are charged at their expanded size: ten aliases to an 11-node
        // sequence cost 110.
        m_alias_nodes += target.count;
        if (m_alias_nodes > kMaxAliasNodes) return yaml_error("repetition limit exceeded", mark);
        complete(Built(target), std::string{});
        return base::ok();
    }

    std::optional<Node>& root() { return m_root; }

private:
    void complete(Built built, const std::string& anchor) {
        // Stored before the node is moved into its parent. A repeated anchor replaces the earlier
        // one, so later aliases get the newest node.
        if (!anchor.empty()) m_anchors[anchor] = built;
        if (m_stack.empty()) {
            m_root = std::move(built.node);
            return;
        }
        Frame& top = m_stack.back();
        top.built.height = std::max(top.built.height, built.height);
        top.built.count += built.count;
        if (top.built.node.kind == NodeKind::Sequence) {
            top.built.node.items.push_back(std::move(built.node));
            return;
        }
        // Children of a mapping arrive alternately as key and value; an empty `key` means this one
        // is a key.
        if (!top.key) {
            top.key = std::move(built.node);
            return;
        }
        top.built.node.entries.push_back(Entry{std::move(*top.key), std::move(built.node)});
        // Moving out of the optional leaves it engaged, so without the reset the next key would be
        // taken for a value.
        top.key.reset();
    }

    std::vector<Frame> m_stack;
    std::unordered_map<std::string, Built> m_anchors;
    size_t m_alias_nodes = 0;
    std::optional<Node> m_root;
};

// Reports the first collected error. When none was collected, `last` gives the place where reading
// stopped.
base::Error parser_failure(fy_diag* diag, Mark last) {
    void* iter = nullptr;
    if (fy_diag_error* err = fy_diag_errors_iterate(diag, &iter); err != nullptr && err->msg != nullptr)
        return yaml_error(err->msg, Mark{err->line, err->column});
    return yaml_error("unexpected end of the YAML stream", last);
}

} // namespace

base::Result<Node> parse_document(std::string_view text) {
    if (auto bad = check_yaml_characters(text)) return base::Error::typed(std::move(*bad));

    fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    // Without an output stream nothing is printed; errors are collected instead, for
    // parser_failure to read.
    diag_cfg.fp = nullptr;
    std::unique_ptr<fy_diag, DiagFree> diag(fy_diag_create(&diag_cfg));
    if (!diag) return base::Error("cannot create the YAML diagnostics");
    fy_diag_set_collect_errors(diag.get(), true);

    fy_parse_cfg cfg{};
    // The depth limit is ours (kMaxDepth); the event parser itself does not recurse.
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_DISABLE_DEPTH_LIMIT);
    cfg.diag = diag.get();
    // Declared after `diag` so that it is destroyed first, while the diagnostics it uses still
    // exist.
    std::unique_ptr<fy_parser, ParserFree> parser(fy_parser_create(&cfg));
    if (!parser) return base::Error("cannot create the YAML parser");
    if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
        return base::Error("cannot hand the text to the YAML parser");

    Builder builder;
    int documents = 0;
    Mark last{1, 1};
    for (;;) {
        Event event(parser.get(), fy_parser_parse(parser.get()));
        fy_event* e = event.get();
        // A complete stream returns at FYET_STREAM_END below, so running out of events before that
        // is a failure.
        if (e == nullptr) return parser_failure(diag.get(), last);
        std::optional<Mark> start = to_mark(fy_event_start_mark(e));
        Mark mark = start.value_or(last);
        if (auto end = to_mark(fy_event_end_mark(e))) last = *end;
        std::string anchor = token_text(fy_event_get_anchor_token(e));
        std::string tag = token_text(fy_event_get_tag_token(e));
        switch (e->type) {
        case FYET_STREAM_END: return builder.root() ? std::move(*builder.root()) : Node{};
        case FYET_DOCUMENT_START:
            // Refused at the second document's start, before its root could replace the first. The
            // default Mark keeps a position out of the message.
            if (++documents > 1)
                return yaml_error("deserializing from YAML containing more than one document is not supported", Mark{});
            break;
        case FYET_MAPPING_START: QM_TRY(builder.open(NodeKind::Mapping, anchor, tag, mark)); break;
        case FYET_SEQUENCE_START: QM_TRY(builder.open(NodeKind::Sequence, anchor, tag, mark)); break;
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END: builder.close(); break;
        case FYET_SCALAR: {
            fy_token* value = fy_event_get_token(e);
            Node node;
            node.style = to_style(fy_token_scalar_style(value));
            node.tag = std::move(tag);
            node.text = token_text(value);
            node.mark = mark;
            // The parser marks the first character inside the quotes; the quote opens the value.
            if ((node.style == ScalarStyle::SingleQuoted || node.style == ScalarStyle::DoubleQuoted) && node.mark.column > 1)
                --node.mark.column;
            builder.scalar(std::move(node), anchor);
            break;
        }
        case FYET_ALIAS: QM_TRY(builder.alias(token_text(fy_event_get_token(e)), mark)); break;
        // Other events, such as the stream start and document end, add nothing to the tree.
        default: break;
        }
    }
}

} // namespace quillmark::config::yaml
