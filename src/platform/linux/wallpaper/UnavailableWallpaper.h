#pragma once

#include "platform/DesktopWallpaper.h"

namespace dw::platform {

// Stands for a backend that cannot be had (an unknown forced name): every call
// fails with the reason, so the caller logs it instead of drawing blind.
class UnavailableWallpaper : public DesktopWallpaper
{
public:
    UnavailableWallpaper(QString name, QString reason)
        : m_name(std::move(name)), m_reason(std::move(reason))
    {
    }

    QString name() const override { return m_name; }
    bool currentPicture(QString* path, QString* error) const override
    {
        path->clear();
        return fail(error);
    }
    bool setPicture(const QString&, QString* error) override { return fail(error); }
    QString desktopCopy() const override { return {}; }

private:
    bool fail(QString* error) const
    {
        if (error)
            *error = m_reason;
        return false;
    }

    QString m_name;
    QString m_reason;
};

} // namespace dw::platform
