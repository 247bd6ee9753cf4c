#pragma once

#include "pacer.h"
#include "seriallink.h"

#include <QByteArray>

#include <functional>

// One attempt on an open port: discards both buffers, sends the frame and collects input until
// a carriage return arrives or timeoutMs has passed. It blocks on the port without handling any
// event. Returns false on a port fault; `received` then holds what arrived before it.
// Complete replies that carry lateFrom as their address and come first are dropped unread:
// they answer an earlier request that went unanswered in its time (empty: none is dropped).
// The time-out is counted on `pacer` (the system's steady clock when none is given).
// `whileWaiting`, when given, runs once per attempt after the frame is out, inside the time-out:
// work that would otherwise hold up the next frame. It may lay out and paint, but must handle
// no input, timer or other event that could start an action.
bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received, const QByteArray &lateFrom = {});
// The port waits whole milliseconds. RoundedUp lets an attempt run on past its time-out by what
// the send took; Exact waits the whole milliseconds on the port and sleeps the last fraction, for
// a run of time-outs one after another (a search). Work done while waiting always ends Exact.
enum class TimeoutEnd { RoundedUp, Exact };
bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received, const QByteArray &lateFrom, Pacer &pacer,
                   const std::function<void()> &whileWaiting = {},
                   TimeoutEnd end = TimeoutEnd::RoundedUp);
