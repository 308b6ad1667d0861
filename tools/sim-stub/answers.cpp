#include "answers.h"

#include "messages.h"

namespace {

// The raw bytes, when they go with this answer, and the answer itself unless
// they replace it.
std::vector<Outgoing> withRaw(const Options& options, RawFor answerKind, std::vector<Outgoing> answer) {
    // A specific rawFor limits the raw bytes to that answer, e.g. Open leaves subscriptions
    // untouched.
    const bool raw = !options.rawBytes.empty() && (options.rawFor == RawFor::All || options.rawFor == answerKind);
    if (!raw) {
        return answer;
    }
    // The raw bytes come first; with rawInstead the answer is dropped.
    std::vector<Outgoing> items{{"raw", options.rawBytes}};
    if (!options.rawInstead) {
        items.insert(items.end(), answer.begin(), answer.end());
    }
    return items;
}

}  // namespace

std::vector<Outgoing> answerToOpen(const Options& options) {
    return withRaw(options, RawFor::Open, {{"open reply", openReply(options.hostContext)}});
}

std::vector<Outgoing> answerToSubscription(const Options& options, std::uint32_t eventId) {
    std::vector<Outgoing> answer;
    switch (options.answer) {
    case AnswerKind::Event: answer.push_back({"event", eventMessage(eventId, options.eventData)}); break;
    case AnswerKind::Quit: answer.push_back({"quit", quitMessage()}); break;
    // An empty answer can still carry raw bytes.
    case AnswerKind::None: break;
    }
    return withRaw(options, RawFor::Subscription, answer);
}
