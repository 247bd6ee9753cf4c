#pragma once

#include <QDialog>
#include <QPixmap>

class QFrame;
class QLabel;

// A label's text as the user reads it, also where it is laid out as rich text.
QString plainText(const QLabel *label);

// The maker's logo for the about box, drawn at run time: a pressure dial on the Vantor colours.
QPixmap vantorLogo(int size = 128);

// The about box: program name, version, description and the maker with its web address.
// A click on the background closes it; there is no button.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(const QString &webAddress, QWidget *parent = nullptr);

    // The box's load: caption and version label from the build's settings.
    void load();

    QLabel *Image1 = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblDescription = nullptr;
    QFrame *Line1_1 = nullptr; // "Line1(1)", the grey line of the etched separator
    QFrame *Line1_0 = nullptr; // "Line1(0)", the white line under it
    QLabel *lblDisclaimer = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// Shows the about box modally over `parent`.
void showAboutBox(const QString &webAddress, QWidget *parent);
