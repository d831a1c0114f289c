#pragma once

#include <utility>

// A value the program runs with that a test may replace: a bound, so that a test proves it with
// a short one, or a clock, so that a test moves time by hand. Restore gives back the program's
// own value. Each holder has its own, so a test that replaces one leaves the others as they are.
template <typename T> class CTestable
{
public:
    constexpr explicit CTestable(T value) : m_own(value), m_value(value) {}

    const T &Get() const { return m_value; }
    void SetForTesting(T value) { m_value = std::move(value); }
    void Restore() { m_value = m_own; }

private:
    const T m_own;
    T m_value;
};
