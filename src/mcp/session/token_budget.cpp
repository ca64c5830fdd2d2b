// The budget's arithmetic saturates instead of wrapping; the lock covers only that arithmetic.
#include "mcp/session/token_budget.h"

#include <limits>
#include <utility>

namespace quillmark::mcp {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with the maximum less b keeps the test itself from overflowing.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

// Moving empties the other's budget pointer, so only the new owner gives the amount back.
TokenReservation::TokenReservation(TokenReservation&& other) noexcept
    : m_budget(std::move(other.m_budget)), m_amount(other.m_amount) {}

TokenReservation& TokenReservation::operator=(TokenReservation&& other) noexcept {
    if (this != &other) {
        // The reservation held so far is returned first, or its tokens would stay reserved for
        // good.
        release();
        m_budget = std::move(other.m_budget);
        m_amount = other.m_amount;
    }
    return *this;
}

TokenReservation::~TokenReservation() { release(); }

void TokenReservation::release() {
    if (!m_budget) return;
    m_budget->give_back(m_amount);
    // Clearing the pointer makes a second release do nothing.
    m_budget.reset();
}

std::optional<TokenReservation> TokenBudget::reserve(std::uint64_t estimate, std::uint64_t ceiling) {
    {
        std::lock_guard lock(m_mutex);
        if (m_exhausted) return std::nullopt;
        // With a ceiling of 1000, 600 used and 300 reserved, an estimate of 100 fits exactly; 101
        // is refused and marks the budget exhausted, after which even smaller estimates are
        // refused.
        if (saturating_add(saturating_add(m_used, m_reserved), estimate) > ceiling) {
            m_exhausted = true;
            return std::nullopt;
        }
        m_reserved = saturating_add(m_reserved, estimate);
    }
    return TokenReservation(shared_from_this(), estimate);
}

bool TokenBudget::settle(TokenReservation&& reservation, std::uint64_t actual, std::uint64_t ceiling) {
    // Declared before the lock, so it is destroyed after the unlock; a reservation from another
    // budget is then given back there.
    TokenReservation taken = std::move(reservation);
    std::lock_guard lock(m_mutex);
    if (taken.m_budget.get() == this) {
        m_reserved = m_reserved > taken.m_amount ? m_reserved - taken.m_amount : 0;
        // The amount was subtracted just above; without this reset the destructor would subtract
        // it again.
        taken.m_budget.reset();
    }
    const std::uint64_t charged = saturating_add(m_used, actual);
    // A charge over the ceiling is not added to the used count, but it blocks later reservations.
    if (charged > ceiling) {
        m_exhausted = true;
        return false;
    }
    m_used = charged;
    return true;
}

bool TokenBudget::is_exhausted() const {
    std::lock_guard lock(m_mutex);
    return m_exhausted;
}

std::uint64_t TokenBudget::used() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

std::uint64_t TokenBudget::reserved() const {
    std::lock_guard lock(m_mutex);
    return m_reserved;
}

void TokenBudget::give_back(std::uint64_t amount) {
    std::lock_guard lock(m_mutex);
    // Stops at zero, since an unsigned subtraction would wrap to a huge reserved amount.
    m_reserved = m_reserved > amount ? m_reserved - amount : 0;
}

} // namespace quillmark::mcp
