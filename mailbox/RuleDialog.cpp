/*
 * Builds a form of optional conditions and turns its current state into a Rule. The constructor
 * creates the controls, lays them out and wires their signals; edits to a text or number tick that
 * condition's box, and box changes refresh the OK button. No rule is stored: ToRule reads the
 * controls afresh on each call, both for the caller and for UpdateButtons, so the button and the
 * result follow the same logic.
 */
#include "mailbox/RuleDialog.h"

#include "gui/DisplayText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

namespace brisvel {

namespace {

// Returns the pointer it was given with its concrete type, so a control can be created, named and
// stored in one expression.
template <typename T> T* Named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

} // namespace

RuleDialog::RuleDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ruleDialog"));
    setWindowTitle(QStringLiteral("Отметить по правилу"));

    senderCheck_ = Named(new QCheckBox(QStringLiteral("Отправитель:"), this), "senderCheck");
    senderPartBox_ = Named(new QComboBox(this), "senderPartBox");
    // The order of the entries matters: ToRule reads index 1 as the domain here and as "contains"
    // in the next box.
    senderPartBox_->addItems({QStringLiteral("адрес"), QStringLiteral("домен")});
    senderMatchBox_ = Named(new QComboBox(this), "senderMatchBox");
    senderMatchBox_->addItems({QStringLiteral("совпадает с"), QStringLiteral("содержит")});
    senderEdit_ = Named(new QLineEdit(this), "senderEdit");
    subjectCheck_ = Named(new QCheckBox(QStringLiteral("Тема содержит:"), this), "subjectCheck");
    subjectEdit_ = Named(new QLineEdit(this), "subjectEdit");
    largerCheck_ = Named(new QCheckBox(QStringLiteral("Размер больше, КБ:"), this), "largerCheck");
    largerSpin_ = Named(new QSpinBox(this), "largerSpin");
    largerSpin_->setRange(0, std::numeric_limits<int>::max());
    // Set before the signals are connected; otherwise valueChanged would tick the box while the
    // dialog is being built.
    largerSpin_->setValue(1024);
    olderCheck_ = Named(new QCheckBox(QStringLiteral("Старше, дней:"), this), "olderCheck");
    olderSpin_ = Named(new QSpinBox(this), "olderSpin");
    olderSpin_->setRange(0, static_cast<int>(Rule::kMaxDays));
    olderSpin_->setValue(365);
    spamCheck_ = Named(new QCheckBox(QStringLiteral("Сервер счёл письмо спамом"), this), "spamCheck");
    buttons_ = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttons");
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Отметить"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));

    auto* grid = new QGridLayout;
    grid->addWidget(senderCheck_, 0, 0);
    auto* senderRow = new QHBoxLayout;
    senderRow->addWidget(senderPartBox_);
    senderRow->addWidget(senderMatchBox_);
    senderRow->addWidget(senderEdit_, 1);
    grid->addLayout(senderRow, 0, 1);
    grid->addWidget(subjectCheck_, 1, 0);
    grid->addWidget(subjectEdit_, 1, 1);
    grid->addWidget(largerCheck_, 2, 0);
    grid->addWidget(largerSpin_, 2, 1, Qt::AlignLeft);
    grid->addWidget(olderCheck_, 3, 0);
    grid->addWidget(olderSpin_, 3, 1, Qt::AlignLeft);
    grid->addWidget(spamCheck_, 4, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The handlers below copy this local lambda, since they outlive the constructor. UpdateButtons
    // is called directly because setChecked emits toggled only on a change, so an edit under an
    // already ticked box would otherwise go unnoticed.
    const auto tick = [this](QCheckBox* box) {
        box->setChecked(true);
        UpdateButtons();
    };
    connect(senderEdit_, &QLineEdit::textEdited, this, [this, tick] { tick(senderCheck_); });
    connect(subjectEdit_, &QLineEdit::textEdited, this, [this, tick] { tick(subjectCheck_); });
    // Unlike textEdited, which reports only the user's edits, valueChanged also fires when code
    // calls setValue with a different number.
    connect(largerSpin_, &QSpinBox::valueChanged, this, [this, tick] { tick(largerCheck_); });
    connect(olderSpin_, &QSpinBox::valueChanged, this, [this, tick] { tick(olderCheck_); });
    for (QCheckBox* box : {senderCheck_, subjectCheck_, largerCheck_, olderCheck_, spamCheck_}) {
        connect(box, &QCheckBox::toggled, this, [this] { UpdateButtons(); });
    }
    UpdateButtons();
}

Rule RuleDialog::ToRule() const {
    Rule rule;
    if (senderCheck_->isChecked()) {
        SenderCondition sender;
        // Any index but 1, including -1 for no selection, falls back to the address.
        sender.part = senderPartBox_->currentIndex() == 1 ? SenderPart::Domain : SenderPart::Address;
        sender.match = senderMatchBox_->currentIndex() == 1 ? SenderMatch::Contains : SenderMatch::Is;
        // Outer spaces are dropped from the sender, so " a@b " becomes "a@b"; the subject text
        // below keeps its spaces.
        sender.text = TypedToBytes(senderEdit_->text().trimmed());
        rule.SetSender(std::move(sender));
    }
    if (subjectCheck_->isChecked()) {
        rule.SetSubjectContains(TypedToBytes(subjectEdit_->text()));
    }
    if (largerCheck_->isChecked()) {
        rule.SetLargerThanKb(largerSpin_->value());
    }
    if (olderCheck_->isChecked()) {
        rule.SetOlderThanDays(olderSpin_->value());
    }
    if (spamCheck_->isChecked()) {
        rule.SetMarkedAsSpam();
    }
    return rule;
}

// Asks the rule itself instead of counting ticked boxes, so Empty alone decides what can be
// accepted.
void RuleDialog::UpdateButtons() {
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!ToRule().Empty());
}

} // namespace brisvel
