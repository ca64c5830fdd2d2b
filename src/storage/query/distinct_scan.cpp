// Index seeks from one distinct value to the next.
#include "storage/query/distinct_scan.h"

#include "storage/query/query_support.h"

namespace quillmark::storage::query {

// For the values a, a, b, `first` gives a, `next` gives b, and a third query finds no row and ends
// the loop. `next` must select strictly above its parameter, or the loop would not end.
Result<std::vector<std::string>> distinct_ascending(Connection& conn, std::string_view first, std::string_view next,
                                                    const std::optional<std::string>& scope) {
    std::vector<std::string> out;
    std::optional<std::string> previous;
    for (;;) {
        auto stmt = QM_TRY(conn.prepare_cached(previous ? next : first));
        // The previous value is ?2 with a scope, ?1 without.
        if (scope && previous) QM_TRY(bind_checked(*stmt, *scope, *previous));
        else if (scope) QM_TRY(bind_checked(*stmt, *scope));
        else if (previous) QM_TRY(bind_checked(*stmt, *previous));
        else QM_TRY(bind_checked(*stmt));
        if (!QM_TRY(stmt->step())) return out;
        previous = QM_TRY(read_text(*stmt, 0));
        out.push_back(*previous);
    }
}

} // namespace quillmark::storage::query
