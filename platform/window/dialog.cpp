/*
 * Builds a QDialog from a DialogTemplate and gives it a dialog's keyboard and command handling.
 * Build runs once, through DoModal or Create: window flags, then font and dialog units, system
 * menu, menu bar and client area, and last the controls. Each control is mapped from dialog units
 * and recorded by id in m_controls, which GetDlgItem, the data exchange and the buddies read.
 * Button clicks reach OnCommand, and Enter, Escape and the system menu reach OnOK, OnCancel and
 * OnSysCommand, which subclasses override. RunModalLoop runs its own QEventLoop, which only done()
 * exits.
 */
#include "platform/window/dialog.h"

#include "platform/window/dialog_units.h"
#include "platform/window/list_ctrl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <vector>

CDialog::CDialog(const DialogTemplate &dialogTemplate, QWidget *pParent)
    : QDialog(pParent), m_template(dialogTemplate)
{}

CDialog::~CDialog() = default;

// OnInitDialog runs inside Create, before RunModalLoop shows the window, so the form is already
// filled when it first appears.
int CDialog::DoModal()
{
    Create();
    return RunModalLoop();
}

int CDialog::RunModalLoop(bool bShow)
{
    // Create must have built the window, and only one loop may run at a time, since m_pModalLoop
    // holds a single loop.
    Q_ASSERT(m_bBuilt);
    Q_ASSERT(m_pModalLoop == nullptr);
    // QDialog::exec would end with the first hide and make even an ownerless window block
    // every other one (a tray icon's menu among them).
    if (parentWidget() != nullptr)
        setWindowModality(Qt::ApplicationModal);
    // Starting from Rejected means only a done(Accepted) during this run returns IDOK; the result
    // of an earlier run does not carry over.
    setResult(QDialog::Rejected);
    if (bShow)
        show();
    QEventLoop loop;
    m_pModalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    // Cleared once the loop is over, so a done() after it only hides the window.
    m_pModalLoop = nullptr;
    return result() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDialog::EndDialog(int nResult)
{
    // Any value other than IDOK counts as Cancel.
    done(nResult == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

void CDialog::done(int nResult)
{
    // QDialog::done hides the window and records the result. Exiting the loop then lets
    // RunModalLoop return once control is back in the loop. Outside a loop (after Create alone)
    // the call only hides the window.
    QDialog::done(nResult);
    if (m_pModalLoop != nullptr)
        m_pModalLoop->exit();
}

void CDialog::Create()
{
    // Build runs at most once, so a second Create runs OnInitDialog again on the same widgets.
    if (!m_bBuilt)
        Build();
    if (OnInitDialog())
        FocusFirstTabStop();
}

void CDialog::FocusFirstTabStop()
{
    // Goes in template order, which ChainTabStops also uses for Tab order. A tab-stop control with
    // id 0 has no entry in m_controls, so GetDlgItem cannot find it and it is passed over.
    for (const ControlTemplate &control : m_template.controls) {
        if (control.style & kTabStop) {
            if (QWidget *pWidget = GetDlgItem(control.nID)) {
                pWidget->setFocus(Qt::TabFocusReason);
                // Selecting the text means that typing replaces it.
                if (auto *pEdit = qobject_cast<QLineEdit *>(pWidget))
                    pEdit->selectAll();
                return;
            }
        }
    }
}

void CDialog::Build()
{
    m_bBuilt = true;
    setWindowTitle(QString::fromUtf8(m_template.caption));
    SetFlagsFromTemplate();
    // The font is set before the units are taken, since every rectangle below is mapped with these
    // units.
    const QSize units = SetFontFromTemplate();
    if (m_template.bSysMenu)
        MakeSystemMenu();
    // Without a menu bar the client area starts at the top of the window.
    const int nMenuBarHeight = m_template.pMenu ? MakeMenuBar() : 0;
    QWidget *pClient = MakeClientArea(nMenuBarHeight, units);
    MakeControls(pClient, units);
}

void CDialog::SetFlagsFromTemplate()
{
    // CustomizeWindowHint turns off the default title bar buttons, so only the hints added here
    // appear; a template with neither a system menu nor a minimize box gets a title bar with no
    // buttons.
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // A template with a menu bar makes a main window, any other a dialog.
    flags |= m_template.pMenu ? Qt::Window : Qt::Dialog;
    if (m_template.bSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_template.bMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
}

QSize CDialog::SetFontFromTemplate()
{
    QFont font = QApplication::font();
    font.setPointSize(m_template.nPointSize);
    setFont(font);
    return DialogBaseUnits(font);
}

void CDialog::MakeSystemMenu()
{
    m_sysMenu.LoadMenu(MenuTemplate{{}});
    m_sysMenu.AppendMenu(MF_STRING, SC_MINIMIZE, tr("Mi&nimize"));
    m_sysMenu.AppendMenu(MF_STRING, SC_CLOSE, tr("&Close"));
    // Passing the menu's own window flags keeps it a pop-up while it becomes a child of the
    // dialog.
    m_sysMenu.GetQMenu()->setParent(this, m_sysMenu.GetQMenu()->windowFlags());
    // The triggered handler passes each action's data to OnSysCommand as its id.
    QObject::connect(m_sysMenu.GetQMenu(), &QMenu::triggered, this,
                     [this](QAction *pAction) { OnSysCommand(pAction->data().toUInt(), 0); });
    auto *pShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    QObject::connect(pShortcut, &QShortcut::activated, this, [this] { ShowSystemMenu(); });
}

int CDialog::MakeMenuBar()
{
    m_menu.LoadMenu(*m_template.pMenu);
    m_pMenuBar = new QMenuBar(this);
    // The bar is drawn inside the window, not moved to a menu bar of the platform's, which is why
    // the client area is moved down by its height.
    m_pMenuBar->setNativeMenuBar(false);
    // Pop-ups are taken by index until GetSubMenu returns nullptr.
    for (int i = 0; CMenu *pPopup = m_menu.GetSubMenu(i); ++i) {
        m_pMenuBar->addMenu(pPopup->GetQMenu());
        pPopup->RouteCommands(this);
    }
    if (m_template.bSysMenu) {
        m_pSysMenuButton = new QToolButton(m_pMenuBar);
        m_pSysMenuButton->setAutoRaise(true);
        m_pSysMenuButton->setFocusPolicy(Qt::NoFocus);
        m_pSysMenuButton->setAccessibleName(tr("System menu"));
        m_pSysMenuButton->setToolTip(tr("System menu (Alt+Space)"));
        QObject::connect(m_pSysMenuButton, &QToolButton::clicked, this,
                         [this] { ShowSystemMenu(); });
        m_pMenuBar->setCornerWidget(m_pSysMenuButton, Qt::TopLeftCorner);
    }
    m_pMenuBar->adjustSize();
    // The bar's preferred height, with the corner button included, is the space that
    // MakeClientArea leaves above the controls.
    return m_pMenuBar->sizeHint().height();
}

QWidget *CDialog::MakeClientArea(int nMenuBarHeight, QSize units)
{
    auto *pClient = new QWidget(this);
    // For example, a client area that maps to 300 by 200 pixels, under a 24-pixel menu bar, fixes
    // the window at 300 by 224.
    const QRect client = MapDialogRect(QRect(0, 0, m_template.cx, m_template.cy), units);
    pClient->setGeometry(0, nMenuBarHeight, client.width(), client.height());
    if (m_pMenuBar)
        m_pMenuBar->setGeometry(0, 0, client.width(), nMenuBarHeight);
    setFixedSize(client.width(), nMenuBarHeight + client.height());
    return pClient;
}

void CDialog::MakeControls(QWidget *pClient, QSize units)
{
    std::vector<QWidget *> made;  // in template order
    for (const ControlTemplate &control : m_template.controls) {
        QWidget *pWidget = MakeControl(control, pClient);
        QRect rect = MapDialogRect(QRect(control.x, control.y, control.cx, control.cy), units);
        if (control.kind == ControlKind::DropList)
            rect.setHeight(pWidget->sizeHint().height());  // the closed part of the list
        pWidget->setGeometry(rect);
        // A control whose id is 0 or below gets no entry, and a later control with the same id
        // replaces an earlier one in the map.
        if (control.nID > 0)
            m_controls[control.nID] = pWidget;
        pWidget->setFocusPolicy((control.style & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
        made.push_back(pWidget);
    }
    // Controls are moved into group boxes before the raise below, so that the stacking is set
    // among each control's final siblings.
    MoveIntoGroupBoxes(made, pClient);
    ChainTabStops(made);
    // The first control of the template lies on top of those that follow it.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        (*it)->raise();
    // Buddies are connected last, once every control is in m_controls; a buddy id that has no
    // control gives setBuddy a nullptr.
    ConnectBuddies(made);
}

void CDialog::MoveIntoGroupBoxes(const std::vector<QWidget *> &made, QWidget *pClient)
{
    // A control that lies inside a group box becomes its child, at the same place on screen:
    // a screen reader then names the group's caption along with the control.
    for (QWidget *pGroup : made) {
        if (qobject_cast<QGroupBox *>(pGroup) == nullptr)
            continue;
        const QRect frame = pGroup->geometry();
        for (QWidget *pWidget : made) {
            // A control goes to the first group box in template order whose frame contains it,
            // because after that its parent is no longer pClient.
            if (pWidget != pGroup && pWidget->parentWidget() == pClient &&
                frame.contains(pWidget->geometry())) {
                pWidget->setParent(pGroup);
                // For example, a box at (10,10) and a control at (20,30) in the client area leave
                // the control at (10,20) inside the box.
                pWidget->move(pWidget->pos() - frame.topLeft());
            }
        }
    }
}

void CDialog::ChainTabStops(const std::vector<QWidget *> &made)
{
    QWidget *pPreviousTab = nullptr;
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Index i fits both made and the template, because MakeControls pushes exactly one widget
        // for each template control.
        if (m_template.controls[i].style & kTabStop) {
            if (pPreviousTab)
                QWidget::setTabOrder(pPreviousTab, made[i]);
            pPreviousTab = made[i];
        }
    }
}

void CDialog::ConnectBuddies(const std::vector<QWidget *> &made)
{
    for (std::size_t i = 0; i < made.size(); ++i) {
        const ControlTemplate &control = m_template.controls[i];
        if (control.kind == ControlKind::Label && control.nBuddyID)
            static_cast<QLabel *>(made[i])->setBuddy(GetDlgItem(control.nBuddyID));
    }
}

QWidget *CDialog::MakeControl(const ControlTemplate &control, QWidget *pParent)
{
    QWidget *pWidget = MakeWidget(control, pParent);
    if (control.accessibleName)
        pWidget->setAccessibleName(QString::fromUtf8(control.accessibleName));
    return pWidget;
}

QWidget *CDialog::MakeWidget(const ControlTemplate &control, QWidget *pParent)
{
    // A null text becomes the empty string.
    const QString text = QString::fromUtf8(control.text ? control.text : "");
    switch (control.kind) {
    case ControlKind::Label: {
        // Static text: wrapped at whole words inside the control, the lines beyond it unseen.
        auto *pLabel = new QLabel(text, pParent);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        pLabel->setWordWrap(true);
        return pLabel;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(text, pParent);
    case ControlKind::Edit: {
        auto *pEdit = new QLineEdit(pParent);
        pEdit->setFrame(true);
        return pEdit;
    }
    case ControlKind::DropList: {
        auto *pCombo = new QComboBox(pParent);
        pCombo->setEditable(false);
        pCombo->setInsertPolicy(QComboBox::InsertAtBottom);
        return pCombo;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto *pButton = new QPushButton(text, pParent);
        // With autoDefault off, focus does not move the default mark between buttons; only a
        // DefPushButton is shown as the default.
        pButton->setAutoDefault(false);
        pButton->setDefault(control.kind == ControlKind::DefPushButton);
        // A button with id 0 or below sends no command.
        if (control.nID > 0)
            QObject::connect(pButton, &QPushButton::clicked, this,
                             [this, nID = control.nID] { OnCommand(nID); });
        return pButton;
    }
    case ControlKind::ListView: {
        QTableView *pTable = CListCtrl::MakeView(text, pParent);
        // A right click, or the menu key, is the list's NM_RCLICK notification.
        pTable->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(pTable, &QWidget::customContextMenuRequested, this,
                         [this, pTable, nID = control.nID](const QPoint &pos) {
                             // The position comes in viewport coordinates, hence the viewport's
                             // mapping. It is stored before OnNotify so that GetMessagePos answers
                             // from inside the handler.
                             m_messagePos = pTable->viewport()->mapToGlobal(pos);
                             OnNotify(nID, NM_RCLICK);
                         });
        return pTable;
    }
    case ControlKind::Bitmap: {
        // The picture for the screen's scale: where the device pixel ratio is 2 and the
        // resources hold "name@2x.png", Qt picks that one, at twice the pixels.
        auto *pPicture = new QLabel(pParent);
        pPicture->setPixmap(
            QIcon(text).pixmap(QImageReader(text).size(), pPicture->devicePixelRatioF()));
        pPicture->setScaledContents(true);
        if (control.style & kSunken)
            pPicture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return pPicture;
    }
    case ControlKind::Icon: {
        // 32 by 32 on the screen; like a bitmap, drawn from "name@2x.png" where the scale is 2.
        auto *pPicture = new QLabel(pParent);
        pPicture->setPixmap(QIcon(text).pixmap(QSize(32, 32), pPicture->devicePixelRatioF()));
        return pPicture;
    }
    }
    // An unknown kind still gets a plain widget, so made stays in step with the template.
    return new QWidget(pParent);
}

bool CDialog::UpdateData(bool bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    // The result reflects only whether some DDX_ call marked the exchange failed; the number
    // DDX_Text does so only when reading.
    return !dx.Failed();
}

QWidget *CDialog::GetDlgItem(int nID) const
{
    const auto it = m_controls.find(nID);
    // An unknown id, including 0, gives nullptr.
    return it == m_controls.end() ? nullptr : it->second;
}

QString CDialog::GetDlgItemText(int nID) const
{
    const auto *pEdit = qobject_cast<const QLineEdit *>(GetDlgItem(nID));
    return pEdit ? pEdit->text() : QString();
}

void CDialog::SetDlgItemText(int nID, const QString &strText)
{
    if (auto *pEdit = qobject_cast<QLineEdit *>(GetDlgItem(nID)))
        pEdit->setText(strText);
    else if (auto *pLabel = qobject_cast<QLabel *>(GetDlgItem(nID)))
        pLabel->setText(strText);
}

void CDialog::SetDlgItemCueBanner(int nID, const QString &strCue, const QString &strTip)
{
    if (auto *pEdit = qobject_cast<QLineEdit *>(GetDlgItem(nID))) {
        pEdit->setPlaceholderText(strCue);
        pEdit->setToolTip(strTip);
    }
}

void CDialog::SetIcon(const QIcon &icon)
{
    setWindowIcon(icon);
    // The button exists only when the template has both a menu bar and a system menu.
    if (m_pSysMenuButton)
        m_pSysMenuButton->setIcon(icon);
}

CMenu *CDialog::GetSystemMenu()
{
    // The QMenu exists only after MakeSystemMenu, so a window that has not been built yet also
    // gives nullptr.
    return m_sysMenu.GetQMenu() ? &m_sysMenu : nullptr;
}

void CDialog::ShowSystemMenu()
{
    if (QMenu *pMenu = m_sysMenu.GetQMenu()) {
        // Opens below the button at its left edge; without the button it opens at the dialog's
        // lower left corner.
        QWidget *pAnchor = m_pSysMenuButton ? static_cast<QWidget *>(m_pSysMenuButton) : this;
        pMenu->popup(pAnchor->mapToGlobal(QPoint(0, pAnchor->height())));
    }
}

void CDialog::DoDataExchange(CDataExchange *) {}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::OnOK()
{
    // A rejected field leaves the dialog open; the DDX_ call has already shown the message and
    // focused the field.
    if (UpdateData(true))
        done(QDialog::Accepted);
}

void CDialog::OnCancel()
{
    done(QDialog::Rejected);
}

void CDialog::reject()
{
    // QDialog's own cancel path goes through OnCancel, so a subclass sees every cancel in one
    // place.
    OnCancel();
}

void CDialog::OnCommand(std::uint32_t nID)
{
    // Other ids do nothing here and are left to subclasses.
    if (nID == IDOK)
        OnOK();
    else if (nID == IDCANCEL)
        OnCancel();
}

void CDialog::OnSysCommand(std::uint32_t nID, std::intptr_t)
{
    // The low four bits are masked off, so 0xF061 is read as SC_CLOSE (0xF060).
    switch (nID & 0xFFF0) {
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        OnCancel();
        break;
    default:
        break;
    }
}

void CDialog::OnNotify(int, std::uint32_t) {}

void CDialog::keyPressEvent(QKeyEvent *pEvent)
{
    // The keypad modifier counts as plain, so the keypad's Enter acts like Return.
    const bool bPlain =
        pEvent->modifiers() == Qt::NoModifier || pEvent->modifiers() == Qt::KeypadModifier;
    if (bPlain && (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter)) {
        // A focused button is clicked, and its clicked signal brings its own id to OnCommand; from
        // any other control, including a line edit, Enter is OnOK whatever button is marked
        // default.
        if (auto *pButton = qobject_cast<QPushButton *>(focusWidget()))
            pButton->click();
        else
            OnOK();
        return;
    }
    if (bPlain && pEvent->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    // Every other key, and Enter or Escape with a modifier, goes on to QDialog.
    QDialog::keyPressEvent(pEvent);
}
