#pragma once

#include "rules/Rule.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace brisvel {

// The conditions of "check by rule", all of which must hold: the sender's address or domain is or
// contains a text; the subject contains a text; larger than N KB; older than N days; marked as
// spam by the server. Each condition counts only while its box is ticked; typing into a
// condition's field ticks it. The OK button ("Отметить") is enabled while some condition is
// ticked. Its controls are reached by their object names (senderCheck, senderPartBox,
// senderMatchBox, senderEdit, subjectCheck, subjectEdit, largerCheck, largerSpin, olderCheck,
// olderSpin, spamCheck, buttons).
class RuleDialog : public QDialog {
public:
    explicit RuleDialog(QWidget* parent = nullptr);

    // The rule of the ticked conditions; an empty rule when none is.
    Rule ToRule() const;

private:
    void UpdateButtons();

    QCheckBox* senderCheck_ = nullptr;
    QComboBox* senderPartBox_ = nullptr;
    QComboBox* senderMatchBox_ = nullptr;
    QLineEdit* senderEdit_ = nullptr;
    QCheckBox* subjectCheck_ = nullptr;
    QLineEdit* subjectEdit_ = nullptr;
    QCheckBox* largerCheck_ = nullptr;
    QSpinBox* largerSpin_ = nullptr;
    QCheckBox* olderCheck_ = nullptr;
    QSpinBox* olderSpin_ = nullptr;
    QCheckBox* spamCheck_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace brisvel
