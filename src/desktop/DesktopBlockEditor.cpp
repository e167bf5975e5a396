#include "desktop/DesktopBlockEditor.h"

#include "editors/EditingSurface.h"
#include "editors/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace dw {

DesktopBlockEditor::DesktopBlockEditor(QWidget* parent) : QWidget(parent)
{
    resize(284, 345); // the editor window sets the real size
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(QString::fromLatin1("#f0f0f0")));
    setPalette(colours);

    pHeader = new QWidget(this);
    pHeader->setObjectName(QStringLiteral("pHeader"));
    pHeader->setFixedHeight(kHeaderHeight);
    pHeader->setAutoFillBackground(true);
    setHeaderColour(kAccent);
    lbTitle = new QLabel(QStringLiteral("ЗАМЕТКИ"), pHeader);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    lbDate = new QLabel(QStringLiteral("ЗАМЕТКИ"), pHeader);
    lbDate->setObjectName(QStringLiteral("lbDate"));
    lbTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbDate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* header = new QHBoxLayout(pHeader);
    header->setContentsMargins(kLabelInset, 0, kLabelInset, 0);
    header->addWidget(lbTitle, 1);
    header->addWidget(lbDate);

    WebBrowser = new EditingSurface(SurfaceHost::BlockEditor, this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    WebBrowser->setFrameShape(QFrame::NoFrame);
    connect(WebBrowser, &EditingSurface::contentReplaced, this, [this] { Modified = true; });

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kSurfaceMargin, kSurfaceMargin, 0, kSurfaceMargin);
    body->addWidget(WebBrowser);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pHeader);
    layout->addLayout(body, 1);
}

void DesktopBlockEditor::setHeader(const QString& title, const QString& date,
                                   const QString& fontName, int pointSize)
{
    QFont font(fontName);
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    font.setBold(true);
    for (QLabel* label : {lbTitle, lbDate}) {
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(colours);
    }
    lbTitle->setText(title);
    lbDate->setText(date);
}

void DesktopBlockEditor::setTitleOnly()
{
    lbDate->hide();
    lbTitle->setAlignment(Qt::AlignCenter);
}

void DesktopBlockEditor::setHeaderColour(const QColor& colour)
{
    QPalette colours = pHeader->palette();
    colours.setColor(QPalette::Window, colour);
    pHeader->setPalette(colours);
}

QColor DesktopBlockEditor::headerColour() const
{
    return pHeader->palette().color(QPalette::Window);
}

} // namespace dw
