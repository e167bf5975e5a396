#pragma once

#include <QHash>
#include <QString>

namespace dw {

// Read access to the texts of the plan document by member name ("note",
// "template" or a day key). A missing member reads as the empty string.
class PlanTexts
{
public:
    virtual ~PlanTexts() = default;
    virtual QString text(const QString& member) const = 0;
};

// A copy of some members taken on the GUI thread, for readers on other
// threads (the drawing thread never touches the live document).
class PlanSnapshot final : public PlanTexts
{
public:
    PlanSnapshot() = default;
    explicit PlanSnapshot(QHash<QString, QString> texts) : m_texts(std::move(texts)) {}
    QString text(const QString& member) const override { return m_texts.value(member); }
    const QHash<QString, QString>& texts() const { return m_texts; }
    bool operator==(const PlanSnapshot& other) const { return m_texts == other.m_texts; }

private:
    QHash<QString, QString> m_texts;
};

} // namespace dw
