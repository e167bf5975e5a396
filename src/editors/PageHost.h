#pragma once

#include <QDate>

namespace dw {

// The pages of the main window's page area.
enum class Page
{
    Day,      // the day editor
    Note,     // the note frame
    Template, // the template frame, under the settings strip
    Options,  // the options frame, under the settings strip
    About,    // the about page, under the settings strip
};

// What the pages of the main window need of it: the calendar that chooses the
// shown day, the week header, switching pages, the note preview and the
// navigation bar. The main window implements it; tests may too.
class PageHost
{
public:
    virtual ~PageHost() = default;

    // The date selected in the calendar: the shown day.
    virtual QDate calendarDate() const = 0;
    // Selects `date`; when that changes the selection, the calendar's change
    // handler runs and loads the day.
    virtual void setCalendarDate(const QDate& date) = 0;
    // Fills the day editor's week header for `date`.
    virtual void SetHeadCalendar(const QDate& date) = 0;
    // Shows `page` alone (with the settings strip for the settings pages).
    virtual void ShowPage(Page page) = 0;
    // Opens the settings strip at its first page, the template.
    virtual void OpenSettings() = 0;
    // Refreshes the plain-text preview of the stored note.
    virtual void RefreshNotePreview() = 0;
    // Hides the main window and opens the navigation bar over the desktop.
    virtual void ShowBar() = 0;
};

} // namespace dw
