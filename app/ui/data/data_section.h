#pragma once

#include <QWidget>

namespace tolvar {

class AppControllers;
class AuthController;

// Settings → "DATA": the user's books out as CSV files, work logs from another tracker in, and
// the account deleted with everything of it.
class DataSection : public QWidget
{
    Q_OBJECT

public:
    DataSection(AppControllers &controllers, AuthController &auth, QWidget *parent = nullptr);

private:
    AppControllers &m_controllers;
    AuthController &m_auth;
};

} // namespace tolvar
