#pragma once

#include "seriallink.h"

#include <QByteArray>

// One attempt on an open port: discards both buffers, sends the frame and collects input until
// a carriage return arrives or timeoutMs has passed. It blocks on the port without handling any
// event. Returns false on a port fault; `received` then holds what arrived before it.
bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received);
