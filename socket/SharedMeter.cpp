#include "SharedMeter.h"

#include <QTimer>

#include <algorithm>

class SharedMeter::Lease : public MeterChannel {
public:
    Lease(SharedMeter& owner, int channel) : owner_(owner), channel_(channel) {}

    int channel() const { return channel_; }

    void Query(const QByteArray&, Answer answer) override
    {
        // Only readings are shared: a socket's own question could meet another's reading.
        answer({}, QStringLiteral("the bench's meter takes readings only"));
    }

    void Measure(MeterQuantity quantity, const QByteArray& query, Reading done) override
    {
        quantity_ = quantity;
        query_ = query;
        done_ = std::move(done);
        owner_.Request(this);
    }

    void Cancel() override
    {
        done_ = {};
        owner_.Release(this);
    }

    MeterIdentity Identity() const override { return owner_.meter_.Identity(); }

    // The meter is this socket's now: one reading on its channel, then the meter goes on.
    void Start()
    {
        owner_.meter_.SetChannel(channel_);
        owner_.meter_.Measure(quantity_, query_, [this](const MeterReply& reply, const QString& error) {
            Reading done = std::move(done_);
            done_ = {};
            owner_.Done(this);
            if (done) done(reply, error);
        });
    }

private:
    SharedMeter& owner_;
    int channel_;
    MeterQuantity quantity_ = MeterQuantity::Voltage;
    QByteArray query_;
    Reading done_;
};

SharedMeter::SharedMeter(MeterLink& meter) : meter_(meter) {}

SharedMeter::~SharedMeter()
{
    if (holder_) meter_.Cancel();
}

MeterChannel& SharedMeter::ForChannel(int channel)
{
    leases_.push_back(std::make_unique<Lease>(*this, channel));
    return *leases_.back();
}

void SharedMeter::Request(Lease* lease)
{
    if (holder_ == lease || std::find(waiting_.begin(), waiting_.end(), lease) != waiting_.end()) return;
    waiting_.push_back(lease);
    GrantNext();
}

void SharedMeter::Release(Lease* lease)
{
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), lease), waiting_.end());
    if (holder_ != lease) return;
    // Its reading is forgotten: an answer that comes after all must not reach the next socket.
    meter_.Cancel();
    Done(lease);
}

void SharedMeter::Done(Lease* lease)
{
    if (holder_ != lease) return;
    holder_ = nullptr;
    // Not inside the answer that ended the reading: the next socket's starts from the event loop.
    QTimer::singleShot(0, &context_, [this] { GrantNext(); });
}

void SharedMeter::GrantNext()
{
    if (holder_ || waiting_.empty()) return;
    holder_ = waiting_.front();
    waiting_.pop_front();
    holder_->Start();
}
