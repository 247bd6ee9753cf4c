#pragma once

#include <QString>

#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;

// Every control of the main window at its design place, like the form a designer tool would
// generate. Behaviour lives in the window and its action classes; this only builds.
struct MainForm {
    QWidget *central = nullptr;

    // Outside the frames
    QLabel *Label1 = nullptr;
    QComboBox *Comboad = nullptr;
    QPushButton *cmsearch = nullptr;
    QPushButton *cmdstop = nullptr;
    QPushButton *cmdend = nullptr;
    QLineEdit *Text1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;

    // Frames and the placeholders behind them
    QGroupBox *frm_dis1 = nullptr, *Frm_dis1mask = nullptr;
    QGroupBox *Frmadbd = nullptr, *mask1 = nullptr;
    QGroupBox *frmcaiyang = nullptr, *mask2 = nullptr;
    QGroupBox *frmcontr = nullptr, *mask3 = nullptr;
    QGroupBox *Frmanalog = nullptr, *mask4 = nullptr;
    QGroupBox *frmspa = nullptr, *mask5 = nullptr;

    // Live reading (frm_dis1)
    std::array<QLabel *, 3> lbl_style{};
    std::array<QLabel *, 3> lbl_press{};
    std::array<QLabel *, 5> lbl_unit{}; // 0–2 live pressures, 3–4 beside the range boxes
    std::array<QLabel *, 2> lblt{};
    std::array<QLabel *, 2> lbl_temp{};
    std::array<QLabel *, 2> lbl_tempunit{};
    QPushButton *cmdCollect = nullptr;

    // Address and baud (Frmadbd)
    QLabel *Label13 = nullptr;
    QLineEdit *txtad = nullptr;
    QComboBox *setadco = nullptr;
    QPushButton *Command2 = nullptr;
    QLabel *Label14 = nullptr;
    QLineEdit *txtbd = nullptr;
    QComboBox *setbdco = nullptr;
    QPushButton *Command3 = nullptr;

    // Control-output limits (frmcontr); limitval[1] … limitval[5], index 0 unused
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    std::array<QLineEdit *, 6> limitval{};
    QLabel *Label20 = nullptr;
    QLineEdit *pubval = nullptr;
    QLabel *Label15 = nullptr;
    QComboBox *Cmboxs = nullptr;
    QPushButton *Command5 = nullptr;
    QLabel *Label27 = nullptr;
    QComboBox *Cmbolc = nullptr;

    // Analog output (Frmanalog)
    QLabel *Label5 = nullptr;
    QLabel *Label16 = nullptr, *Label18 = nullptr, *Label17 = nullptr, *Label19 = nullptr;
    QLabel *Label6 = nullptr;
    std::array<QLineEdit *, 2> txtpl{};
    QPushButton *Command4 = nullptr;
    QLabel *Label28 = nullptr, *Label29 = nullptr;
    std::array<QPushButton *, 4> cmdwt{};

    // Special functions (frmspa)
    QPushButton *cmd_zero = nullptr; // the only member of its control array: "cmd_zero(0)"
    QPushButton *cmdreload = nullptr;
    QPushButton *Cmdft = nullptr;
    QPushButton *Cmdld = nullptr;

    // Patrol control (frmcaiyang)
    QLabel *Label26 = nullptr;
    QComboBox *Cmbohour = nullptr, *Cmbomin = nullptr, *cmbosec = nullptr;
    QLabel *Label24 = nullptr;
    QLineEdit *txtsettime = nullptr;
    QLineEdit *txtpasstime = nullptr;
    QLabel *Label3 = nullptr;
    QPushButton *cmdselect = nullptr;
    QPushButton *cmdcaiyang = nullptr;

    // Menus
    QMenu *wgfile = nullptr, *wgconfig = nullptr, *wgselectcom = nullptr, *wghelp = nullptr,
          *facuse = nullptr;
    QAction *wgopenfile = nullptr, *wgsavefile = nullptr, *wgprint = nullptr, *wgprintall = nullptr,
            *wgspace = nullptr, *wgexit = nullptr;
    std::array<QAction *, 4> wgcom{};
    QAction *wgkssearch = nullptr, *facwrite = nullptr, *wgwrdefault = nullptr;
    QAction *helptitle = nullptr, *wgabout = nullptr;
    QAction *writelimit = nullptr, *wgtest = nullptr;

    // Timers
    QTimer *Timer1 = nullptr, *Timer2 = nullptr, *Timer3 = nullptr, *Timer4 = nullptr;

    void setupUi(QMainWindow *window);
};

// The main window's title: the company name pushed towards the right end of the title bar.
QString mainWindowTitle();
