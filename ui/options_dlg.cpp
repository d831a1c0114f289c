/*
 * Builds the Forwarding Options form from a CForwardOptions and, on OK, reads it back into a fresh
 * one. Each cap is a line edit, the rate a line edit in RateText's form, and the PROXY header a
 * combo box whose index is the enum value. accept() checks the fields in form order and stops at
 * the first rejected one: it shows a message, focuses and selects that field, and leaves the
 * dialog open. Only when every field passes does it replace m_options and close, so Options()
 * never holds a half-read set.
 */
#include "ui/options_dlg.h"

#include "platform/window/message_box.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// The object name lets the field be found by name; the placeholder shows only while the field is
// empty, and the tooltip explains the value.
QLineEdit *NewField(QWidget *pParent, const char *pszName, const QString &strText,
                    const QString &strCue, const QString &strHelp)
{
    auto *pEdit = new QLineEdit(strText, pParent);
    pEdit->setObjectName(QLatin1String(pszName));
    pEdit->setPlaceholderText(strCue);
    pEdit->setToolTip(strHelp);
    return pEdit;
}

}  // namespace

COptionsDlg::COptionsDlg(const CForwardOptions &options, QWidget *pParent)
    : QDialog(pParent), m_options(options)
{
    setWindowTitle(QStringLiteral("Forwarding Options"));
    const QString strNoLimit = QStringLiteral("No limit");
    // A cap of 0 is shown as an empty field, so the "No limit" cue appears; ReadCap turns an empty
    // field back into 0.
    m_pMaxConnections = NewField(
        this, kMaxConnections,
        options.nMaxConnections ? QString::number(options.nMaxConnections) : QString(), strNoLimit,
        QStringLiteral("The most connections at once; a client beyond is turned away."));
    m_pMaxPerClient = NewField(
        this, kMaxPerClient,
        options.nMaxPerClient ? QString::number(options.nMaxPerClient) : QString(), strNoLimit,
        QStringLiteral("The most connections at once from one client address."));
    m_pRate = NewField(this, kRate, CForwardOptions::RateText(options.nRate), strNoLimit,
                       QStringLiteral("Bytes a second, each way of each connection: 512k, 10M "
                                      "(k, M, G: a thousand, a million, a billion)."));
    m_pProxyHeader = new QComboBox(this);
    m_pProxyHeader->setObjectName(QLatin1String(kProxyHeader));
    m_pProxyHeader->addItem(QStringLiteral("None"));
    m_pProxyHeader->addItem(QStringLiteral("Version 1 (text)"));
    m_pProxyHeader->addItem(QStringLiteral("Version 2 (binary)"));
    // The index and the enum value are cast into each other here and in accept(), so the items
    // must stay in the order of the enum's values.
    m_pProxyHeader->setCurrentIndex(static_cast<int>(options.proxyHeader));
    m_pProxyHeader->setToolTip(QStringLiteral(
        "Each target connection begins with a PROXY protocol header telling the client's "
        "address and port, for targets that read it."));

    auto *pForm = new QFormLayout;
    pForm->addRow(QStringLiteral("&Connections at once:"), m_pMaxConnections);
    pForm->addRow(QStringLiteral("From one client &address:"), m_pMaxPerClient);
    pForm->addRow(QStringLiteral("&Bandwidth per connection, each way:"), m_pRate);
    pForm->addRow(QStringLiteral("&PROXY header to targets:"), m_pProxyHeader);
    auto *pNote = new QLabel(QStringLiteral("Empty fields set no limit. The options take effect "
                                            "at the next Start Forwarding."),
                             this);
    pNote->setWordWrap(true);
    auto *pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &COptionsDlg::reject);
    auto *pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pForm);
    pLayout->addWidget(pNote);
    pLayout->addWidget(pButtons);
}

bool COptionsDlg::ReadCap(QLineEdit *pEdit, std::uint32_t &rnCap)
{
    const QString strText = pEdit->text().trimmed();
    if (strText.isEmpty()) {
        rnCap = 0;
        return true;
    }
    bool bNumber = false;
    // toUInt fails on text beyond 32 bits, such as "4294967296".
    const std::uint32_t nCap = strText.toUInt(&bNumber);
    bool bDigits = true;
    // The digit loop rejects every character outside 0 to 9, whatever toUInt would accept. "0"
    // passes both checks but fails nCap > 0, so it gets the message.
    for (const QChar c : strText)
        bDigits = bDigits && c >= u'0' && c <= u'9';
    if (bNumber && bDigits && nCap > 0) {
        rnCap = nCap;
        return true;
    }
    AfxMessageBox(QStringLiteral("Please enter a positive integer."));
    pEdit->setFocus();
    pEdit->selectAll();
    return false;
}

void COptionsDlg::accept()
{
    // The || short-circuits, so only the first bad field shows its message. m_options is untouched
    // until every field passes, so a Cancel after a rejected OK keeps the values the dialog opened
    // with.
    CForwardOptions options;
    if (!ReadCap(m_pMaxConnections, options.nMaxConnections) ||
        !ReadCap(m_pMaxPerClient, options.nMaxPerClient))
        return;
    if (!CForwardOptions::ParseRate(m_pRate->text(), options.nRate)) {
        AfxMessageBox(QStringLiteral("Please enter a rate in bytes a second, such as 512k or 10M, "
                                     "or leave it empty for no limit."));
        m_pRate->setFocus();
        m_pRate->selectAll();
        return;
    }
    // This relies on the item order set in the constructor.
    options.proxyHeader = static_cast<CForwardOptions::ProxyHeader>(m_pProxyHeader->currentIndex());
    m_options = options;
    QDialog::accept();
}
