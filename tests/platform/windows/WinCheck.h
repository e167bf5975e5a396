#pragma once

// A small check helper for the Windows test programs, which cannot use Qt
// Test: each case runs in turn, a failed check prints where and why and marks
// its case failed, and the program ends with the number of failed cases and a
// last line that the runner looks for.

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <windows.h>

namespace wincheck {

inline std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

inline std::string Show(const std::wstring& value)
{
    return "\"" + Utf8(value) + "\"";
}
inline std::string Show(const std::string& value)
{
    return "\"" + value + "\"";
}
inline std::string Show(const wchar_t* value)
{
    return Show(std::wstring(value));
}
template <typename T> std::string Show(const T& value)
{
    if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(value));
    else
        return std::to_string(value);
}

class Suite
{
public:
    void add(std::string name, std::function<void()> body)
    {
        m_cases.emplace_back(std::move(name), std::move(body));
    }

    // Marks the running case failed; `what` says which row of a table it was.
    void fail(const char* file, int line, const std::string& message)
    {
        m_failed = true;
        std::printf("  %s:%d: %s%s\n", file, line, message.c_str(),
                    m_row.empty() ? "" : (" [" + m_row + "]").c_str());
        std::fflush(stdout);
    }

    // Names the table row that the following checks are about.
    void row(const std::wstring& name) { m_row = Utf8(name); }

    int run()
    {
        int failures = 0;
        for (auto& [name, body] : m_cases) {
            m_failed = false;
            m_row.clear();
            std::printf("RUN  %s\n", name.c_str());
            std::fflush(stdout);
            body();
            std::printf("%s %s\n", m_failed ? "FAIL" : "PASS", name.c_str());
            std::fflush(stdout);
            failures += m_failed ? 1 : 0;
        }
        std::printf("%d of %zu cases failed\n", failures, m_cases.size());
        if (failures == 0)
            std::printf("ALL CASES PASSED\n");
        std::fflush(stdout);
        return failures;
    }

private:
    std::vector<std::pair<std::string, std::function<void()>>> m_cases;
    bool m_failed = false;
    std::string m_row;
};

Suite& Tests();

} // namespace wincheck

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::wincheck::Tests().fail(__FILE__, __LINE__, "failed: " #condition);                   \
    } while (false)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const auto& check_actual_ = (actual);                                                      \
        const auto& check_expected_ = (expected);                                                  \
        if (!(check_actual_ == check_expected_))                                                   \
            ::wincheck::Tests().fail(__FILE__, __LINE__,                                           \
                                     std::string(#actual " is ") +                                 \
                                         ::wincheck::Show(check_actual_) + ", expected " +         \
                                         ::wincheck::Show(check_expected_));                       \
    } while (false)
