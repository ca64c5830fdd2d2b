// The session token budget: every live LLM call reserves its estimate before it is sent and
// settles with what the provider counted, so concurrent calls share one ceiling and the used
// count never passes it. A refusal latches the budget for the rest of the session.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmark::mcp {

class TokenBudget;

// Tokens held against the ceiling from reserve until settle or destruction, whichever comes
// first; move-only, so nothing is given back or charged twice.
class TokenReservation {
public:
    TokenReservation(TokenReservation&& other) noexcept;
    TokenReservation& operator=(TokenReservation&& other) noexcept;
    TokenReservation(const TokenReservation&) = delete;
    TokenReservation& operator=(const TokenReservation&) = delete;
    ~TokenReservation();

    std::uint64_t amount() const { return m_amount; }

private:
    friend class TokenBudget;
    TokenReservation(std::shared_ptr<TokenBudget> budget, std::uint64_t amount)
        : m_budget(std::move(budget)), m_amount(amount) {}
    void release();

    std::shared_ptr<TokenBudget> m_budget; // null once settled or released
    std::uint64_t m_amount = 0;
};

class TokenBudget : public std::enable_shared_from_this<TokenBudget> {
public:
    static std::shared_ptr<TokenBudget> create() { return std::shared_ptr<TokenBudget>(new TokenBudget()); }

    // Refused (and latched) when the budget is exhausted or used + reserved + estimate would pass
    // the ceiling; a total equal to the ceiling is accepted.
    std::optional<TokenReservation> reserve(std::uint64_t estimate, std::uint64_t ceiling);
    // Gives the reservation back and charges `actual`; false (latched, used unchanged) when the
    // charge would pass the ceiling.
    bool settle(TokenReservation&& reservation, std::uint64_t actual, std::uint64_t ceiling);
    bool is_exhausted() const;

    std::uint64_t used() const;
    std::uint64_t reserved() const;

private:
    TokenBudget() = default;
    friend class TokenReservation;
    void give_back(std::uint64_t amount);

    mutable std::mutex m_mutex;
    std::uint64_t m_used = 0;
    std::uint64_t m_reserved = 0;
    bool m_exhausted = false;
};

using SharedTokenBudget = std::shared_ptr<TokenBudget>;

} // namespace quillmark::mcp
