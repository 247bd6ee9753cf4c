#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct mosquitto;

// A mosquitto broker of the test's own: a free loopback port, a configuration and persistence
// in the given folder. A restart keeps the port and the persisted sessions.
class TestBroker
{
public:
    // The port is chosen here, so a client can be pointed at a broker not started yet.
    explicit TestBroker(QString folder, QStringList extraConfig = {});
    ~TestBroker();

    // Starts the broker and waits until it accepts connections; false with a reason otherwise.
    bool start(QString *error = nullptr);
    // A clean stop (the broker saves its sessions), as a restart of the service would.
    void stop();
    int port() const { return m_port; }
    QString url(const QString &prefix) const;
    QString log() const;

private:
    QString m_folder;
    QStringList m_extraConfig;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A subscriber on its own libmosquitto thread that keeps everything it receives. Persistent
// means a session without clean start at QoS 1, which the broker keeps across restarts.
class TestSubscriber
{
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
        std::chrono::steady_clock::time_point at;
    };

    TestSubscriber(int port, const QString &clientId, const QString &filter, bool persistent,
                   const QString &user = {}, const QString &password = {});
    ~TestSubscriber();

    bool waitSubscribed(std::chrono::milliseconds timeout);
    std::vector<Message> messages() const;
    // Polls `done` on the received messages until it holds or the time is up.
    bool waitFor(const std::function<bool(const std::vector<Message> &)> &done,
                 std::chrono::milliseconds timeout) const;
    void disconnect();

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *);

    mosquitto *m_mosq = nullptr;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    bool m_subscribed = false;
};

// Every sample of a subscriber's messages, without the status topic and without repeats
// (QoS 1 may deliver a message twice after a lost connection): topic and payload, in order of
// first arrival.
std::vector<std::pair<QByteArray, QByteArray>>
uniqueSamples(const std::vector<TestSubscriber::Message> &messages);
