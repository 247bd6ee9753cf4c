#pragma once

#include "patrolhost.h"

#include <QDialog>

#include <vector>

class ChannelChoice;
class QCheckBox;
class QFrame;
class QPushButton;

// The channel selection dialog: one box per entry of the address list (at most 32), labelled
// with the transmitter's address. Each click rewrites the choice at once; OK and Cancel set
// the main window's patrol controls. Esc and the close box are Cancel.
class SelectChannelsDialog : public QDialog
{
    Q_OBJECT

public:
    // Builds the dialog and runs its load: boxes created, captioned, placed and ticked.
    SelectChannelsDialog(PatrolHost &window, ChannelChoice &choice, QWidget *parent = nullptr);

    QFrame *chshow = nullptr;
    std::vector<QCheckBox *> ch; // ch[0] is the invisible template
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;

    // Cancel: by its button, Esc or the close box alike, so no way out leaves the patrol
    // start armed for a choice that was changed and not confirmed.
    void reject() override;

private:
    void boxClicked(int i);
    void okClicked();

    PatrolHost &m_window;
    ChannelChoice &m_choice;
};
