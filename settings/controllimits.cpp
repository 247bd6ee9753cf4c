#include "controllimits.h"

#include "commandset.h"
#include "mainwindow.h"
#include "numberformat.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

Limits::Limits(MainWindow &window) : QObject(&window), w(window)
{
    setObjectName(QStringLiteral("limits"));
    MainForm &ui = w.ui();
    // Every change of position counts as a click, and so does the read-back's setting of a
    // position, changed or not.
    connect(ui.Cmbolc, &QComboBox::currentIndexChanged, this, &Limits::patternClicked);
    connect(ui.Cmboxs, &QComboBox::currentIndexChanged, this, &Limits::subDisplayClicked);
    connect(&w, &MainWindow::listClicked, this, [this](QComboBox *list) {
        if (list == w.ui().Cmbolc)
            patternClicked();
        else if (list == w.ui().Cmboxs)
            subDisplayClicked();
    });
    connect(ui.Command5, &QPushButton::clicked, this, &Limits::write);
}

void Limits::patternClicked()
{
    const int position = w.ui().Cmbolc->currentIndex();
    LimitPattern = position >= 0 ? std::optional<int>(position) : std::nullopt;
}

void Limits::subDisplayClicked()
{
    const int position = w.ui().Cmboxs->currentIndex();
    SubDisplayChoice = position >= 0 ? QString::number(position) : QString();
}

void Limits::write()
{
    MainForm &ui = w.ui();
    SharedState &s = w.state();
    if (!w.beginGuardedAction())
        return;
    std::array<QString, 5> typed;
    for (int i = 0; i < 5; ++i)
        typed[i] = ui.limitval[i + 1]->text();
    switch (checkLimitOrder(typed)) {
    case LimitOrder::Descending:
        break;
    case LimitOrder::Rising:
        w.message(QStringLiteral("限值不符合由大到小的原则，请重新输入！"), BoxIcon::None,
                  QStringLiteral("非法输入"));
        w.releaseActionBusy();
        return;
    case LimitOrder::NotNumbers:
        // An empty limit cannot be ordered; it is refused as an entry would be.
        w.message(QStringLiteral("您输入的数值不合规范或超出有效范围，请检查后重新输入！"),
                  BoxIcon::None, QStringLiteral("非法输入"));
        w.releaseActionBusy();
        return;
    }
    if (!w.openPort()) {
        w.endGuardedAction();
        return;
    }
    const QString address = w.SelectedAddress();
    auto send = [&](const QString &code, const QString &argument) {
        const QString reply = w.link().SendCommand(request(address, code, argument), s.WaitTime);
        return w.programExit().ended() ? std::optional<QString>() : std::optional<QString>(reply);
    };
    if (LimitPattern && !send(QStringLiteral("LC"), QString::number(*LimitPattern)))
        return;
    for (int i = 1; i <= 5; ++i) {
        const auto echo = send(QStringLiteral("L") + QString::number(i), ui.limitval[i]->text());
        if (!echo)
            return;
        ui.limitval[i]->setText(*echo);
    }
    const auto hysteresis = send(QStringLiteral("CV"), ui.pubval->text());
    if (!hysteresis)
        return;
    ui.pubval->setText(*hysteresis);
    if (!SubDisplayChoice.isEmpty() && !send(QStringLiteral("DS"), SubDisplayChoice))
        return;
    w.port().close();
    s.SettingsSaved = false;
    w.endGuardedAction();
}
