/*
 * Implements the tray icon: the base class builds the context menu, whose actions send their
 * command IDs to the target, and remembers the last state and tooltip so that Show passes only
 * changes on to the virtual SetPicture and SetToolTip. Make picks a test factory if one is set,
 * else returns nullptr without a system tray, else a CSystemTrayIcon that wraps QSystemTrayIcon
 * and turns a click or double click into the show command. Pictures are the program's icon drawn
 * at several sizes, with a coloured mark for a state. AddSubMenu relies on the item order the
 * constructor builds.
 */
#include "ui/tray_icon.h"

#include "platform/window/menu.h"
#include "platform/window/win_app.h"
#include "res/resource_ids.h"
#include "res/resources.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// A function-local static, empty until SetFactoryForTesting fills it; Make tests it as a bool.
CTrayIcon::Factory &TestFactory()
{
    static CTrayIcon::Factory factory;
    return factory;
}

// The icon over Qt's QSystemTrayIcon: a StatusNotifierItem where the session has a watcher for
// one, else an XEmbed tray icon on X11.
class CSystemTrayIcon : public CTrayIcon
{
public:
    explicit CSystemTrayIcon(CCmdTarget *pTarget) : CTrayIcon(pTarget)
    {
        m_icon.setContextMenu(Menu());
        QObject::connect(
            &m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    Clicked();
            });
        // Set here directly, not through Show, so m_state stays nullopt and the first Show still
        // sends its picture.
        SetPicture(State::NotForwarding);
        m_icon.show();
    }

    void Notify(const QString &strText) override
    {
        m_icon.showMessage(AfxGetAppName(), strText, QSystemTrayIcon::Warning);
    }

protected:
    void SetPicture(State state) override { m_icon.setIcon(Picture(state)); }
    void SetToolTip(const QString &strToolTip) override { m_icon.setToolTip(strToolTip); }

private:
    QSystemTrayIcon m_icon;
};

// The program's icon at nSize, greyed or with a mark of color in its lower right corner.
QPixmap Drawn(const QIcon &appIcon, int nSize, bool bGreyed, const QColor &mark)
{
    QPixmap picture =
        appIcon.pixmap(QSize(nSize, nSize), bGreyed ? QIcon::Disabled : QIcon::Normal);
    // A default-constructed QColor is invalid and means no mark, as for NotForwarding.
    if (!mark.isValid())
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // For nSize 32 the mark is a 16-pixel circle at (16,16) with a 2-pixel white outline; at 16
    // and below the outline stays 1 pixel.
    const qreal dMark = nSize * 0.5;
    const QRectF circle(nSize - dMark, nSize - dMark, dMark, dMark);
    painter.setPen(QPen(Qt::white, qMax(1.0, nSize / 16.0)));
    painter.setBrush(mark);
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    return picture;
}

}  // namespace

std::unique_ptr<CTrayIcon> CTrayIcon::Make(CCmdTarget *pTarget)
{
    // A set factory wins even where the desktop has no tray.
    if (TestFactory())
        return TestFactory()(pTarget);
    // Callers get nullptr here and must check for it.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return std::make_unique<CSystemTrayIcon>(pTarget);
}

void CTrayIcon::SetFactoryForTesting(Factory factory)
{
    TestFactory() = std::move(factory);
}

CTrayIcon::CTrayIcon(CCmdTarget *pTarget) : m_pTarget(pTarget), m_pMenu(std::make_unique<QMenu>())
{
    const auto add = [this](const QString &strText, std::uint32_t nID) {
        QAction *pAction = m_pMenu->addAction(strText);
        QObject::connect(pAction, &QAction::triggered, [this, nID] { m_pTarget->OnCommand(nID); });
        return pAction;
    };
    m_pShowHide = add(QStringLiteral("Show Window"), ID_TRAY_SHOW_HIDE);
    m_pMenu->addSeparator();
    m_pStart = add(QStringLiteral("Start Forwarding"), IDC_START_FORWARDING);
    m_pStop = add(QStringLiteral("Stop"), IDC_STOP);
    m_pMenu->addSeparator();
    add(QStringLiteral("Quit"), ID_APP_EXIT);
}

CTrayIcon::~CTrayIcon() = default;

void CTrayIcon::Show(State state, const QString &strToolTip)
{
    // The first Show always sends the picture because m_state starts empty; an empty first tooltip
    // is not sent, as it equals the initial one.
    if (m_state != state) {
        m_state = state;
        SetPicture(state);
    }
    if (m_strToolTip != strToolTip) {
        m_strToolTip = strToolTip;
        SetToolTip(strToolTip);
    }
}

void CTrayIcon::SetWindowShown(bool bShown, bool bSeveral)
{
    if (bSeveral)
        m_pShowHide->setText(bShown ? QStringLiteral("Hide Windows")
                                    : QStringLiteral("Show Windows"));
    else
        m_pShowHide->setText(bShown ? QStringLiteral("Hide Window")
                                    : QStringLiteral("Show Window"));
    m_pStart->setText(bSeveral ? QStringLiteral("Start All") : QStringLiteral("Start Forwarding"));
    m_pStop->setText(bSeveral ? QStringLiteral("Stop All") : QStringLiteral("Stop"));
}

QMenu *CTrayIcon::AddSubMenu(const QString &strTitle)
{
    // Quit is the last item, after a separator.
    const QList<QAction *> actions = m_pMenu->actions();
    auto *pSubMenu = new QMenu(strTitle, m_pMenu.get());
    // With the built items [Show/Hide, separator, Start, Stop, separator, Quit], index size-2 is
    // the separator before Quit, so each new submenu goes just above it and later ones follow
    // earlier ones.
    m_pMenu->insertMenu(actions.value(actions.size() - 2), pSubMenu);
    return pSubMenu;
}

void CTrayIcon::Clicked()
{
    // Always show, never hide, unlike the menu's show/hide item.
    m_pTarget->OnCommand(ID_TRAY_SHOW);
}

QIcon CTrayIcon::Picture(State state)
{
    const QIcon appIcon = LoadAppIcon();
    QIcon picture;
    // Several sizes let the desktop pick the one nearest its tray's icon size.
    for (const int nSize : {16, 22, 24, 32, 48, 64}) {
        switch (state) {
        case State::NotForwarding:
            picture.addPixmap(Drawn(appIcon, nSize, true, QColor()));
            break;
        case State::Forwarding:
            picture.addPixmap(Drawn(appIcon, nSize, false, QColor(0x2e, 0xa0, 0x43)));
            break;
        case State::TargetsFailing:
            picture.addPixmap(Drawn(appIcon, nSize, false, QColor(0xd7, 0x26, 0x1e)));
            break;
        }
    }
    return picture;
}
