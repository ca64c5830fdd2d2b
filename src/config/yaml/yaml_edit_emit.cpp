// The block-style writer: nested mappings and sequences indented by two spaces, empty ones in
// flow form, keys that cannot stand on one line in the explicit "? " form, and a final read of
// the written text to prove it holds the same tree.
#include "config/yaml/yaml_edit.h"

#include "base/utf8/utf8.h"
#include "config/yaml/yaml_edit_scalar.h"
#include "config/yaml/yaml_text.h"

namespace quillmark::config::yaml {
namespace {


// Longest key written in the implicit "key: value" form; YAML caps implicit keys at 1024
// characters, and bytes are never fewer than characters.
constexpr size_t kMaxImplicitKey = 1024;

// The one-line written form of a scalar in its own style, or double-quoted when the style cannot
// hold the text. Block styles are not one-line forms and are double-quoted here.
std::string inline_scalar(const Node& node) {
    if (node.style == ScalarStyle::Plain && plain_holds(node.text)) return node.text;
    if (node.style == ScalarStyle::Plain && node.is_empty_plain()) return {};
    if (node.style == ScalarStyle::SingleQuoted)
        if (auto quoted = single_quoted(node.text)) return *quoted;
    return double_quoted(node.text);
}

std::optional<BlockScalar> block_scalar(const Node& node) {
    if (node.style == ScalarStyle::Folded)
        if (auto block = folded_block(node.text)) return block;
    if (node.style == ScalarStyle::Folded || node.style == ScalarStyle::Literal) return literal_block(node.text);
    return std::nullopt;
}

base::Result<void> check_utf8(const Node& node) {
    if (!base::utf8::is_valid(node.text) || !base::utf8::is_valid(node.tag))
        return yaml_error("cannot write YAML text that is not valid UTF-8", Mark{});
    for (const Node& item : node.items) QM_TRY(check_utf8(item));
    for (const Entry& entry : node.entries) {
        QM_TRY(check_utf8(entry.key));
        QM_TRY(check_utf8(entry.value));
    }
    return base::ok();
}

class Writer {
public:
    std::string take() { return std::move(m_out); }

    void document(const Node& root) {
        if (root.is_scalar()) {
            if (!root.tag.empty()) m_out.append(tag_text(root.tag)).append(" ");
            m_out += inline_scalar(root);
            m_out += '\n';
            return;
        }
        if (collection_is_empty(root)) {
            after_indicator(root, 0, false);
            m_out.erase(0, 1); // no indicator before the root: drop the separating blank
            return;
        }
        if (!root.tag.empty()) m_out.append(tag_text(root.tag)).append("\n");
        children(root, 0, false);
    }

private:
    static bool collection_is_empty(const Node& node) {
        return (node.is_mapping() && node.entries.empty()) || (node.is_sequence() && node.items.empty());
    }

    void indent(int column) { m_out.append(static_cast<size_t>(column), ' '); }

    // The entries or items of a non-empty collection at `column`; with `first_inline` the first
    // one continues the current line (after "- ", "? " or ": ").
    void children(const Node& node, int column, bool first_inline) {
        bool inline_next = first_inline;
        if (node.is_mapping()) {
            for (const Entry& entry : node.entries) {
                if (!inline_next) indent(column);
                inline_next = false;
                mapping_entry(entry, column);
            }
            return;
        }
        for (const Node& item : node.items) {
            if (!inline_next) indent(column);
            inline_next = false;
            m_out += '-';
            after_indicator(item, column, true);
        }
    }

    void mapping_entry(const Entry& entry, int column) {
        const Node& key = entry.key;
        // Scalar keys stay on the key's line (a block scalar key is double-quoted, a null key is
        // nothing before the colon); collections and very long keys take the explicit form.
        std::string key_text = key.is_scalar() ? inline_scalar(key) : std::string();
        if (key.is_scalar() && key_text.size() <= kMaxImplicitKey) {
            if (!key.tag.empty()) m_out.append(tag_text(key.tag)).append(" ");
            m_out += key_text;
            m_out += ':';
            after_indicator(entry.value, column, false);
            return;
        }
        m_out += '?';
        after_indicator(key, column, true);
        indent(column);
        m_out += ':';
        after_indicator(entry.value, column, true);
    }

    // What follows an indicator ("key:", "-", "?" or ":") written at `column`. `compact` allows
    // a nested collection to start on the indicator's line, as it may after "-", "?" and ":".
    void after_indicator(const Node& node, int column, bool compact) {
        std::string tag;
        if (!node.tag.empty()) tag.append(" ").append(tag_text(node.tag));
        if (node.is_scalar()) {
            m_out += tag;
            if (auto block = block_scalar(node)) {
                m_out.append(" ").append(block->header).append("\n");
                for (const std::string& line : block->lines) {
                    if (!line.empty()) indent(column + 2);
                    m_out += line;
                    m_out += '\n';
                }
                return;
            }
            std::string text = inline_scalar(node);
            if (!text.empty()) m_out.append(" ").append(text);
            m_out += '\n';
            return;
        }
        if (collection_is_empty(node)) {
            m_out += tag + (node.is_mapping() ? " {}\n" : " []\n");
            return;
        }
        if (compact && tag.empty()) {
            m_out += ' ';
            children(node, column + 2, true);
            return;
        }
        m_out += tag + "\n";
        children(node, column + 2, false);
    }

    std::string m_out;
};

} // namespace

base::Result<std::string> emit_document(const Node& root) {
    QM_TRY(check_utf8(root));
    Writer writer;
    writer.document(root);
    std::string text = writer.take();
    auto reread = parse_document(text);
    if (!reread.ok() || !same_content(*reread, root))
        return yaml_error("the written YAML text does not read back as the document it was written from", Mark{});
    return text;
}

} // namespace quillmark::config::yaml
