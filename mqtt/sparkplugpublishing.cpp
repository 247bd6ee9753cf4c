/*
 * Sets up a Sparkplug node from a request: address, name and credentials are gone through first,
 * then the queue is opened and the node built on it. The first failure returns its text and
 * nothing later is tried. The node is handed back not yet started, so the caller sets the devices
 * and then calls start().
 */
#include "sparkplugpublishing.h"

#include "mqttpublisher.h"

SparkplugPublishing::~SparkplugPublishing()
{
    // The node works on the queue by reference, so it is stopped while both still exist.
    if (m_node) m_node->stop();
}

std::variant<std::unique_ptr<SparkplugPublishing>, QString>
SparkplugPublishing::open(const Request &request, SparkplugNode::Notice notice,
                          const SparkplugOptions &tuning)
{
    auto url = BrokerUrl::parse(request.url);
    if (auto *error = std::get_if<QString>(&url)) return *error;
    auto name = SparkplugName::parse(request.name);
    if (auto *error = std::get_if<QString>(&name)) return *error;
    // Settings the request does not cover keep their values from `tuning`.
    SparkplugOptions options = tuning;
    options.broker = std::get<BrokerUrl>(url);
    options.name = std::get<SparkplugName>(name);
    options.caFile = request.caFile;
    if (!request.credentialsFile.isEmpty()) {
        auto credentials = BrokerCredentials::readFile(request.credentialsFile);
        if (auto *error = std::get_if<QString>(&credentials)) return *error;
        options.credentials = std::get<BrokerCredentials>(credentials);
    }
    // Its own client and queue: the node's will and session are not the JSON publisher's.
    const QString identity =
        patrolIdentity(options.broker) +
        QStringLiteral(" spBv1.0/%1/%2").arg(options.name.group, options.name.node);
    options.clientId = clientIdFor(identity);
    const QString folder = queueFolderFor(identity);
    // The queue needs the notice too, so it is moved away only at its last use, into the node.
    auto queue = DiskQueue::open(folder, request.queueLimit, notice);
    if (auto *error = std::get_if<QString>(&queue)) return *error;
    options.bdSeqFile = folder + QStringLiteral("/bdSeq");
    std::unique_ptr<SparkplugPublishing> p(new SparkplugPublishing);
    p->m_queue = std::move(std::get<std::unique_ptr<DiskQueue>>(queue));
    p->m_node = std::make_unique<SparkplugNode>(options, *p->m_queue, std::move(notice));
    return p;
}
