/*
 * Builds one tick box per listed address and writes each tick straight into the caller's
 * ChannelChoice. Box i and entry i share one index, and the box's caption doubles as data:
 * boxClicked turns it back into the table row to read. Closing the dialog sets the main window's
 * controls but leaves the entries as the clicks made them.
 */
#include "selectch.h"

#include "chansel.h"
#include "commandset.h"
#include "guisupport.h"
#include "recordlines.h"
#include "transtable.h"
#include "twips.h"

#include <QCheckBox>
#include <QFrame>
#include <QPushButton>

SelectChannelsDialog::SelectChannelsDialog(PatrolHost &window, ChannelChoice &choice,
                                           QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_window(window), m_choice(choice)
{
    setObjectName(QStringLiteral("selectch"));
    setWindowTitle(QStringLiteral("选择要记录的变送器"));
    setModal(true);
    paintGrey(this);
    move(twipsPoint(2760, 3750));
    setFixedSize(twipsSize(7305, 1860));

    chshow = new QFrame(this);
    chshow->setObjectName(QStringLiteral("chshow"));
    chshow->setGeometry(twipsRect(105, 0, 5700, 1695));
    paintGrey(chshow);

    auto *templateBox = new QCheckBox(chshow);
    templateBox->setObjectName(QStringLiteral("ch(0)"));
    templateBox->setGeometry(twipsRect(0, 360, 540, 225));
    templateBox->hide();
    // The hidden box takes index 0, so that ch[i] matches entry i, which counts from 1.
    ch.push_back(templateBox);

    OKButton = new QPushButton(QStringLiteral("确定"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(twipsRect(5940, 720, 1215, 375));
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("取消"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(twipsRect(5940, 1200, 1215, 375));
    connect(OKButton, &QPushButton::clicked, this, &SelectChannelsDialog::okClicked);
    connect(CancelButton, &QPushButton::clicked, this, &SelectChannelsDialog::reject);

    // Load
    const QList<int> addresses = window.listedAddresses();
    const int listed = addresses.size();
    // A list of 40 addresses gives 32 boxes and the message below; an empty list gives none.
    const int shown = qMin(listed, ChannelChoice::Size);
    for (int i = 1; i <= shown; ++i) {
        auto *box = new QCheckBox(chshow);
        box->setObjectName(QStringLiteral("ch(%1)").arg(i));
        box->setText(twoDigits(addresses[i - 1]));
        const QPoint place = channelBoxPlace(i);
        box->setGeometry(twipsRect(place.x(), place.y(), 540, 225));
        box->setPalette(templateBox->palette());
        box->show();
        // The box must be in ch before the tick below, because boxClicked looks it up there.
        ch.push_back(box);
        connect(box, &QCheckBox::clicked, this, [this, i] { boxClicked(i); });
        // Ticks are restored by position, so the entry takes the address now listed at i.
        // setChecked does not emit clicked, hence the direct call.
        if (m_choice.entry(i).chosen()) {
            box->setChecked(true);
            boxClicked(i); // ticking at load refreshes the entry like a click
        }
    }
    if (listed > ChannelChoice::Size)
        window.message(QStringLiteral("一次巡检最多记录32台变送器：只能从列表的前32台中选择，"
                                      "第33台及以后的变送器不能选择。"),
                       BoxIcon::Information);
}

void SelectChannelsDialog::boxClicked(int i)
{
    ChanSelEntry &entry = m_choice.entry(i);
    if (ch[static_cast<size_t>(i)]->isChecked()) {
        // toInt reads base 10, so a caption "08" gives row 8.
        const int row = ch[static_cast<size_t>(i)]->text().toInt();
        const TransTable &table = m_window.transmitters();
        const std::optional<BusAddress> address = BusAddress::fromNumber(row);
        // Cleared first, so an invalid address or an unoccupied row leaves the entry empty
        // although its box is ticked.
        entry = {};
        if (address && table.occupied(row)) entry.transmitter = rowTransmitter(table, *address);
    } else {
        entry = {};
    }
}

void SelectChannelsDialog::okClicked()
{
    // Starting a patrol and editing the settings exclude each other: a choice enables the start
    // button and locks the settings frames, no choice does the reverse.
    const bool chosen = m_choice.anyChosen();
    m_window.widgets().cmdcaiyang->setEnabled(chosen);
    m_window.setSettingsFramesEnabled(!chosen);
    if (!chosen) m_window.setSpecialFunctionsEnabled(true);
    accept();
}

// The entries are not rolled back; a dialog built later on the same choice starts from them.
void SelectChannelsDialog::reject()
{
    m_window.widgets().cmdcaiyang->setEnabled(false);
    m_window.setSettingsFramesEnabled(true);
    QDialog::reject();
}
