#pragma once

#include "net/forward_options.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

// The Forwarding Options dialog, from the window menu: the caps on connections, the bandwidth
// limit of each connection and the PROXY header for the targets. Empty fields are no cap, no
// limit. OK checks the fields as the main form's are checked (a message names what is wrong,
// and the dialog stays open); the values are the main window's to take at its next Start
// Forwarding. Plain Qt; GUI thread only.
class COptionsDlg : public QDialog
{
public:
    COptionsDlg(const CForwardOptions &options, QWidget *pParent = nullptr);

    // The values as OK took them (before OK: as the dialog was opened with).
    const CForwardOptions &Options() const { return m_options; }

    // The fields' object names, for tests and screen readers' tools.
    static constexpr const char *kMaxConnections = "maxConnections";
    static constexpr const char *kMaxPerClient = "maxPerClient";
    static constexpr const char *kRate = "rate";
    static constexpr const char *kProxyHeader = "proxyHeader";

    void accept() override;

private:
    // A cap's field: empty for none, else a whole number above 0. False, with the form's message
    // shown and the field focused, for anything else.
    bool ReadCap(QLineEdit *pEdit, std::uint32_t &rnCap);

    CForwardOptions m_options;
    QLineEdit *m_pMaxConnections = nullptr;
    QLineEdit *m_pMaxPerClient = nullptr;
    QLineEdit *m_pRate = nullptr;
    QComboBox *m_pProxyHeader = nullptr;
};
