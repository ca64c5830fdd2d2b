// The one shared state of the HTTP read API, built once per server start and handed to every
// route; nothing in it changes while the server runs but the nonce cache and the reader pool.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/ids/uuid.h"
#include "http/auth/auth.h"
#include "http/exchange/request_head.h"
#include "storage/reader/reader_pool.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::http {

struct HttpReadState {
    explicit HttpReadState(storage::reader::ReaderPool reader_pool) : pool(std::move(reader_pool)) {}

    std::filesystem::path project_root;
    storage::reader::ReaderPool pool;
    mutable NonceCache nonce_cache; // the one member that changes: it has its own lock
    base::Uuid instance_id;
    std::string capabilities_body; // the capabilities document of instance_id
    std::optional<Secret> bearer_token;
    std::optional<Secret> identity_secret;
    HttpAuthMode auth_mode = HttpAuthMode::None;
    // Under auth none only a peer whose socket this user owns is answered.
    uid_t serve_user = 0;
    BoundAddress bound; // the names a request's Host and Origin may give
    std::optional<storage::writer::WriterSender> taint_writer;
    // Tested once at start: the filter test takes a lock that every request would contend on.
    bool debug_events = false;
};

} // namespace quillmark::http
