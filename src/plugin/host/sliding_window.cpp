// Recording into the trailing window.
#include "plugin/host/sliding_window.h"

#include <algorithm>

namespace quillmark::plugin::host {

bool SlidingWindow::record_at(Clock::time_point now) {
    auto expired = [&](Clock::time_point event) { return event <= now && now - event >= m_window; };
    // The new event, of age zero, always stays, even in a window of no length.
    m_events.erase(std::remove_if(m_events.begin(), m_events.end(), expired), m_events.end());
    m_events.push_back(now);
    return m_events.size() > m_limit;
}

} // namespace quillmark::plugin::host
