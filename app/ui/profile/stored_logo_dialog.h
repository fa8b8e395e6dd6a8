#pragma once

#include "ui/widgets/dialog_card.h"

#include <QPointer>

class QPushButton;

namespace tolvar {

class ModalOverlay;
class ProfileController;

// Asked of an account that signs in while the logo an earlier version kept for everyone on
// this computer is still unclaimed: is it theirs? Yes makes it the account's logo; no leaves
// it for another account and this one is not asked again. It needs an answer (no click
// outside or Escape closes it) and goes away by itself when the session ends.
class StoredLogoDialog : public DialogCard
{
    Q_OBJECT

public:
    // Opens the question over the window of `context` when the signed-in account has one.
    static ModalOverlay *openIfAsked(QWidget *context, ProfileController &profile);

    QPushButton *mineButton() const { return m_mine; }
    QPushButton *notMineButton() const { return m_notMine; }

private:
    StoredLogoDialog(ProfileController &profile, const QString &logoBase64);
    void answer(bool theirs);
    void close();

    QPointer<ProfileController> m_profile;
    QPushButton *m_mine;
    QPushButton *m_notMine;
};

} // namespace tolvar
