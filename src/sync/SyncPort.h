#pragma once

#include "common/DwError.h"

#include <QDate>
#include <QString>
#include <memory>

namespace dw {

// What the main window and its pages ask of the sync client. The calls are
// those of the client itself (TDWSocket), so the client fits behind this
// interface with a one-line forward per call.
//
// Requests are fire-and-forget: an answer arrives later through the client
// and updates the plan store. A request that cannot be sent now throws
// DwError with a message for the user; callers decide whether the user sees it.
class SyncPort
{
public:
    virtual ~SyncPort() = default;

    // True while requests can be sent.
    virtual bool Connected() const = 0;
    // Starts one connection attempt unless one runs; never throws. On success
    // the client sends its pending edits and asks for the current week itself.
    virtual void ReConnect() = 0;

    virtual void GetCurrentWeek() = 0;
    virtual void GetDay(const QDate& date) = 0;
    // The stored days from `first` to `last`, both included.
    virtual void GetDaysRange(const QDate& first, const QDate& last) = 0;
    virtual void GetNote() = 0;
    virtual void GetTemplate() = 0;
    virtual void SetDay(const QDate& date, const QString& html) = 0;
    virtual void SetNote(const QString& html) = 0;
    virtual void SetTemplate(const QString& html) = 0;
};

// A client that is never connected: every request fails as a disconnected
// client's does. The planner uses it until a real client is plugged in.
class DisconnectedSyncPort final : public SyncPort
{
public:
    bool Connected() const override { return false; }
    void ReConnect() override {}
    void GetCurrentWeek() override { fail(); }
    void GetDay(const QDate&) override { fail(); }
    void GetDaysRange(const QDate&, const QDate&) override { fail(); }
    void GetNote() override { fail(); }
    void GetTemplate() override { fail(); }
    void SetDay(const QDate&, const QString&) override { fail(); }
    void SetNote(const QString&) override { fail(); }
    void SetTemplate(const QString&) override { fail(); }

private:
    [[noreturn]] static void fail()
    {
        throw DwError(QStringLiteral("Нет соединения с сервером синхронизации"));
    }
};

// The place the pages talk to: it exists from start-up on, while the client
// itself is created last (and may be replaced). Without a client it behaves
// as a disconnected one.
class SyncClientSlot final : public SyncPort
{
public:
    void setClient(std::unique_ptr<SyncPort> client) { m_client = std::move(client); }
    SyncPort* client() const { return m_client.get(); }

    bool Connected() const override { return port().Connected(); }
    void ReConnect() override { port().ReConnect(); }
    void GetCurrentWeek() override { port().GetCurrentWeek(); }
    void GetDay(const QDate& date) override { port().GetDay(date); }
    void GetDaysRange(const QDate& first, const QDate& last) override
    {
        port().GetDaysRange(first, last);
    }
    void GetNote() override { port().GetNote(); }
    void GetTemplate() override { port().GetTemplate(); }
    void SetDay(const QDate& date, const QString& html) override { port().SetDay(date, html); }
    void SetNote(const QString& html) override { port().SetNote(html); }
    void SetTemplate(const QString& html) override { port().SetTemplate(html); }

private:
    SyncPort& port() const { return m_client ? *m_client : m_none; }

    std::unique_ptr<SyncPort> m_client;
    mutable DisconnectedSyncPort m_none;
};

} // namespace dw
