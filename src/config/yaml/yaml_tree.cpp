// Builds the YAML node tree from the document's events; an alias replays the events of the node
// it names, within the depth limit and a budget on the nodes replayed.
#include "config/yaml/yaml_tree.h"

#include "config/yaml/yaml_events.h"

namespace quillmark::config::yaml {

bool Node::is_plain_scalar() const {
    // A "!!str" or non-specific "!" tag makes even an unquoted scalar a string.
    return kind == NodeKind::Scalar && style == ScalarStyle::Plain && tag != "tag:yaml.org,2002:str" && tag != "!";
}

bool Node::is_empty_plain() const { return is_plain_scalar() && text.empty(); }

bool Node::is_null() const {
    return is_plain_scalar() && (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

namespace {

class TreeBuilder {
public:
    explicit TreeBuilder(const std::vector<Event>& events) : m_events(events) {}

    // The node whose first event is at `i`, leaving `i` after its last event. `alias` is the
    // position of the alias being replayed, if any.
    base::Result<Node> build(size_t& i, int depth, const Mark* alias) {
        const Event& event = m_events[i++];
        if (alias != nullptr && ++m_replayed > kMaxAliasNodes) return yaml_error("repetition limit exceeded", *alias);
        Node node;
        node.tag = event.tag;
        node.mark = event.mark;
        switch (event.type) {
        case Event::Type::Alias: {
            size_t target = event.target;
            return build(target, depth, alias != nullptr ? alias : &event.mark);
        }
        case Event::Type::Scalar:
            node.style = event.style;
            node.text = event.text;
            return node;
        case Event::Type::SequenceStart:
        case Event::Type::MappingStart: break;
        case Event::Type::CollectionEnd: return yaml_error("unexpected end of a collection", event.mark);
        }
        if (depth + 1 > kMaxDepth) return yaml_error("recursion limit exceeded", event.mark);
        bool mapping = event.type == Event::Type::MappingStart;
        node.kind = mapping ? NodeKind::Mapping : NodeKind::Sequence;
        while (m_events[i].type != Event::Type::CollectionEnd) {
            Node child = QM_TRY(build(i, depth + 1, alias));
            if (!mapping) {
                node.items.push_back(std::move(child));
                continue;
            }
            Node value = QM_TRY(build(i, depth + 1, alias));
            node.entries.push_back(Entry{std::move(child), std::move(value)});
        }
        ++i;
        return node;
    }

private:
    const std::vector<Event>& m_events;
    size_t m_replayed = 0;
};

} // namespace

base::Result<Node> parse_document(std::string_view text) {
    std::vector<Event> events = QM_TRY(read_events(text));
    if (events.empty()) return Node{};
    size_t i = 0;
    return TreeBuilder(events).build(i, 0, nullptr);
}

} // namespace quillmark::config::yaml
