#pragma once

#include "logwindow/TfmSocket.h"
#include "sync/SyncPort.h"
#include "sync/TDWSocket.h"

#include <memory>

namespace dw {

// The real sync client behind the main window's sync port. It owns the hidden
// sync log window the client writes into, and the client itself.
class TDWSocketPort final : public SyncPort
{
public:
    TDWSocketPort(TDeskWeek& store, TSettings& settings)
        : m_window(std::make_unique<TfmSocket>()),
          m_socket(std::make_unique<TDWSocket>(store, settings, m_window->log()))
    {
    }

    TDWSocket& socket() { return *m_socket; }
    TfmSocket& logWindow() { return *m_window; }

    bool Connected() const override { return m_socket->Connected(); }
    void ReConnect() override { m_socket->ReConnect(); }
    void GetCurrentWeek() override { m_socket->GetCurrentWeek(); }
    void GetDay(const QDate& date) override { m_socket->GetDay(date); }
    void GetDaysRange(const QDate& first, const QDate& last) override
    {
        m_socket->GetDaysRange(first, last);
    }
    void GetNote() override { m_socket->GetNote(); }
    void GetTemplate() override { m_socket->GetTemplate(); }
    void SetDay(const QDate& date, const QString& html) override { m_socket->SetDay(date, html); }
    void SetNote(const QString& html) override { m_socket->SetNote(html); }
    void SetTemplate(const QString& html) override { m_socket->SetTemplate(html); }

private:
    // The window goes last: the client writes its log into it until it is gone.
    std::unique_ptr<TfmSocket> m_window;
    std::unique_ptr<TDWSocket> m_socket;
};

} // namespace dw
