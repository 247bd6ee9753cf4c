#pragma once

#include <QByteArray>
#include <QString>

// Renders a calibration record (the JSON calibrate writes) as a PDF certificate in Chinese,
// fonts embedded, with the title, the certificate number and the page on every page. Needs a
// QGuiApplication (the offscreen platform will do). False with *error when the record cannot
// be read or is none, or the PDF cannot be written; an existing PDF is replaced only whole.
bool renderCertificate(const QString &recordPath, const QString &pdfPath, QString *error);

// The certificate's body as HTML, from the record's bytes; empty with *error when they are
// no calibration record.
QString certificateHtml(const QByteArray &recordBytes, QString *error);
