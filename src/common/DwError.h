#pragma once

#include <QString>
#include <stdexcept>

namespace dw {

// The error type of the planner's own operations; its message is what the
// error log or a message box shows.
class DwError : public std::runtime_error
{
public:
    explicit DwError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The message of any exception, for log lines.
inline QString errorText(const std::exception& e)
{
    if (auto* dw = dynamic_cast<const DwError*>(&e))
        return dw->message();
    return QString::fromUtf8(e.what());
}

} // namespace dw
