/*
 * Moves values between a dialog's line edits and its members, and holds the rule for
 * unsigned-number fields. Each DDX_Text first checks the CDataExchange for an earlier failure,
 * then finds its control through the dialog. A missing control, or one that is not a QLineEdit, is
 * passed over without failing. ParseUnsignedField decides whether the number version may write its
 * member; on rejection that version tells the user and marks the exchange failed.
 */
#include "platform/window/data_exchange.h"

#include "platform/window/dialog.h"
#include "platform/window/message_box.h"
#include "platform/window/wnd.h"

#include <QLineEdit>
#include <algorithm>
#include <cctype>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

const char *SkipBlanks(const char *p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

}  // namespace

bool ParseUnsignedField(const QString &strText, std::uint32_t &rValue)
{
    constexpr std::uint64_t kLargest = 0xFFFFFFFFu;
    // Single-byte text: at most the first 31 characters are looked at.
    const QByteArray bytes = strText.left(31).toLatin1();
    // pStart, the first character after the spaces and tabs, is kept for the zero rule below.
    const char *const pStart = SkipBlanks(bytes.constData());

    // White space as the C library knows it, an optional '+', then at least one digit: a '-'
    // anywhere before the digits rejects the text.
    const char *p = pStart;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+')
        ++p;
    if (!IsDigit(*p))
        return false;
    std::uint64_t nValue = 0;
    for (; IsDigit(*p); ++p)
        nValue = std::min(nValue * 10 + static_cast<std::uint64_t>(*p - '0'), kLargest);

    // Zero counts only when its digit comes first: "+0" is rejected.
    if (nValue == 0 && *pStart != '0')
        return false;
    // Only spaces and tabs may follow the digits, so "12a" and "12\n" are both rejected.
    if (*SkipBlanks(p) != '\0')
        return false;
    rValue = static_cast<std::uint32_t>(nValue);
    return true;
}

void DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl)
{
    // A missing id hands GetDlgItem's nullptr on to SubclassWindow as it is.
    if (rControl.GetSafeHwnd() == nullptr)
        rControl.SubclassWindow(pDX->m_pDlgWnd->GetDlgItem(nIDC));
}

void DDX_Text(CDataExchange *pDX, int nIDC, QString &value)
{
    if (pDX->Failed())
        return;
    auto *pEdit = qobject_cast<QLineEdit *>(pDX->m_pDlgWnd->GetDlgItem(nIDC));
    if (pEdit == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = pEdit->text();
    else
        pEdit->setText(value);
}

void DDX_Text(CDataExchange *pDX, int nIDC, std::uint32_t &value)
{
    if (pDX->Failed())
        return;
    auto *pEdit = qobject_cast<QLineEdit *>(pDX->m_pDlgWnd->GetDlgItem(nIDC));
    if (pEdit == nullptr)
        return;
    if (!pDX->m_bSaveAndValidate) {
        pEdit->setText(QString::number(value));
        return;
    }
    if (ParseUnsignedField(pEdit->text(), value))
        return;
    // On rejection the member keeps its earlier value. Then the field is focused and selected, and
    // the exchange is failed so that the later DDX_ calls do nothing.
    AfxMessageBox(QStringLiteral("Please enter a positive integer."));
    pEdit->setFocus(Qt::OtherFocusReason);
    pEdit->selectAll();
    pDX->Fail();
}
