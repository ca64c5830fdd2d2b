// Shapes of entropy candidates that look random to the entropy test but are not secrets: runs
// of an alphabet written out in order, parts of a URL's path, and digests named as such.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::secrets {

// No random key holds this many characters in a row in non-decreasing order; an alphabet,
// a character class or a counting sequence does.
inline constexpr std::size_t kOrderedRunMin = 12;

// Whether `candidate` holds at least kOrderedRunMin consecutive characters each no smaller
// than the one before, ASCII letters compared without case.
bool holds_ordered_run(std::string_view candidate);

// Digit runs that count or repeat (1234567890..., 999...) with at most this many other
// characters among them are test data, however even their digits' spread.
inline constexpr std::size_t kCountingRunOthers = 2;

// Whether `candidate` is digits each equal to the one before or one up or down from it (9 and 0
// neighbours), with at most kCountingRunOthers other characters anywhere.
bool is_counting_digits(std::string_view candidate);

// Whether the candidate at `start` follows the "@" of a version-control URL (git+, hg+, svn+ or
// bzr+, as pip writes them): what follows it is the revision to check out.
bool follows_vcs_revision(std::string_view text, std::size_t start);

// Whether `length` hex digits is the length of a common digest.
bool digest_length(std::size_t length);

// Whether [start, end) of `text` lies in the path of a URL: after "scheme://" and the
// user-info, reaching past the host into the path, and before any "?" or "#". A candidate that
// starts in the host is part of the same name as the path it runs into; query values,
// fragments and user-info are not path. The path of a webhook URL (one whose host or path up
// to the candidate's end holds "hook" in any case: hooks.slack.com, /api/webhooks/) is the
// webhook's credential and does not count.
bool lies_in_url_path(std::string_view text, std::size_t start, std::size_t end);

// Whether `span` holds a word that names a digest or a revision (sha1, hash, hexdigest, commit,
// etag, ..., or their plurals), as a whole word or as a part of an identifier (test_file_hash,
// sha256sum, gitCommit), without regard to case. Runs of letters and digits too long to be a
// name are not read.
bool holds_digest_word(std::string_view span);

// Whether the hex candidate [start, end) of `text` has a digest's length and a digest or
// revision word stands before it on its line, or on one of the two lines above when its own
// line holds nothing but the literal. Each call reads the candidate's line from its start.
bool is_named_digest(std::string_view text, std::size_t start, std::size_t end);

// is_named_digest for the hex candidates of one text taken in ascending order, reading each
// line's text before a candidate once however many candidates the line holds.
class NamedDigests {
public:
    explicit NamedDigests(std::string_view text) : m_text(text) {}

    bool named(std::size_t start, std::size_t end);

private:
    std::string_view m_text;
    std::size_t m_line_start = 0; // of the line read so far
    std::size_t m_read_to = 0;    // the line's bytes before this offset have been read
    bool m_word_seen = false;     // a digest word stands in them
};

} // namespace quillmark::secrets
