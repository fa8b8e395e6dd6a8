#pragma once

#include <QWidget>

class AppControllers;

// Settings → "DATA": the user's books out as CSV files, and work logs from another tracker in.
class DataSection : public QWidget
{
    Q_OBJECT

public:
    explicit DataSection(AppControllers &controllers, QWidget *parent = nullptr);

private:
    AppControllers &m_controllers;
};
