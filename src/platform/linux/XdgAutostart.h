#pragma once

#include "platform/Autostart.h"

namespace dw::platform {

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/deskWeek.desktop, with
// ~/.config when XDG_CONFIG_HOME is unset or not absolute.
class XdgAutostart : public Autostart
{
public:
    bool add(const QString& programPath, QString* error) override;
    bool isPresent() const override;
    QString location() const override;

    // The Exec value that runs `programPath` with "/reg", quoted and escaped
    // as desktop entries require.
    static QString ExecLine(const QString& programPath);
};

} // namespace dw::platform
