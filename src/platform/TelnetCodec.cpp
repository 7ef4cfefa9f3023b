/*
 * Works as a byte-at-a-time state machine whose position lives in Decoder, so a command split
 * across reads resumes on the next call. takeCommand handles the byte after IAC, and keepSubByte
 * and endSubnegotiation collect a subnegotiation into an Event. Negotiation keeps per-option state
 * in Options: requestLocal and requestRemote move an option from No to WantYes and emit the verb.
 * answerOption replies to the peer's verbs from Options and the Policy that serialLinePolicy
 * builds. The same Options must be passed for the whole connection for answers to stay consistent.
 */
#include "platform/TelnetCodec.h"

namespace dravensil::telnet {

namespace {

std::vector<std::uint8_t> verb(std::uint8_t command, std::uint8_t option) {
    return {kIac, command, option};
}

// Emits only a subnegotiation that fitted and held at least its option byte, so IAC SB IAC SE
// yields no event. It always clears the buffer and flag so the next SB starts fresh.
void endSubnegotiation(Decoder& decoder, std::vector<Event>& events) {
    if (!decoder.subTooLong && !decoder.sub.empty()) {
        Event event;
        event.command = kSb;
        event.option = decoder.sub.front();
        event.payload.assign(decoder.sub.begin() + 1, decoder.sub.end());
        events.push_back(std::move(event));
    }
    decoder.sub.clear();
    decoder.subTooLong = false;
}

// Bytes past the limit are not kept; the flag makes endSubnegotiation drop the whole
// subnegotiation, so memory per decoder stays at most 64 bytes.
void keepSubByte(Decoder& decoder, std::uint8_t byte) {
    if (decoder.sub.size() < kMaxSubnegotiation) {
        decoder.sub.push_back(byte);
    } else {
        decoder.subTooLong = true;
    }
}

// After IAC outside a subnegotiation.
void takeCommand(Decoder& decoder, std::uint8_t byte, std::vector<std::uint8_t>& data) {
    // IAC IAC is an escaped 0xFF data byte; a verb waits for its option byte; SB starts an empty
    // buffer; any other command is dropped and data resumes.
    switch (byte) {
        case kIac:
            data.push_back(kIac);
            decoder.state = Decoder::State::Data;
            break;
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            decoder.command = byte;
            decoder.state = Decoder::State::Option;
            break;
        case kSb:
            decoder.sub.clear();
            decoder.subTooLong = false;
            decoder.state = Decoder::State::Sub;
            break;
        default:
            decoder.state = Decoder::State::Data;
            break;
    }
}

}  // namespace

// For example, {0x41, 0xFF} appends {0x41, 0xFF, 0xFF}; the peer's decoder turns the pair back
// into one 0xFF.
void appendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) {
            out.push_back(kIac);
        }
    }
}

void decode(Decoder& decoder, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
            std::vector<Event>& events) {
    for (const std::uint8_t byte : in) {
        // A chunk ending right after IAC leaves the state at Iac, and the next chunk's first byte
        // is read as the command.
        switch (decoder.state) {
            case Decoder::State::Data:
                if (byte == kIac) {
                    decoder.state = Decoder::State::Iac;
                } else {
                    data.push_back(byte);
                }
                break;
            case Decoder::State::Iac:
                takeCommand(decoder, byte, data);
                break;
            case Decoder::State::Option:
                // The option byte completes the verb; the event has no payload.
                events.push_back(Event{decoder.command, byte, {}});
                decoder.state = Decoder::State::Data;
                break;
            case Decoder::State::Sub:
                if (byte == kIac) {
                    decoder.state = Decoder::State::SubIac;
                } else {
                    keepSubByte(decoder, byte);
                }
                break;
            case Decoder::State::SubIac:
                // Inside a subnegotiation IAC IAC is a payload byte 0xFF, not its end.
                if (byte == kIac) {
                    keepSubByte(decoder, kIac);
                    decoder.state = Decoder::State::Sub;
                } else {
                    // IAC SE ends it; any other command also ends it and is then taken as such.
                    endSubnegotiation(decoder, events);
                    decoder.state = Decoder::State::Data;
                    // For example, IAC SB 44 1 IAC WILL 3 gives a subnegotiation event for option
                    // 44 with payload {1}, then WILL moves to the Option state and 3 becomes a
                    // WILL event.
                    if (byte != kSe) {
                        takeCommand(decoder, byte, data);
                    }
                }
                break;
        }
    }
}

Policy serialLinePolicy(Role role) {
    Policy policy;
    // A client thus answers DO 44 with WILL 44, and a server answers WILL 44 with DO 44; echo and
    // every other option stay false and are refused.
    for (const std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead}) {
        policy.local[option] = true;
        policy.remote[option] = true;
    }
    (role == Role::Client ? policy.local : policy.remote)[kOptionComPort] = true;
    return policy;
}

std::vector<std::uint8_t> requestLocal(Options& options, std::uint8_t option) {
    // Only an option in No is asked for; WantYes or Yes gives no bytes, so repeated calls send
    // nothing more.
    if (options.local[option] != OptionState::No) {
        return {};
    }
    options.local[option] = OptionState::WantYes;
    return verb(kWill, option);
}

std::vector<std::uint8_t> requestRemote(Options& options, std::uint8_t option) {
    if (options.remote[option] != OptionState::No) {
        return {};
    }
    options.remote[option] = OptionState::WantYes;
    return verb(kDo, option);
}

std::vector<std::uint8_t> answerOption(Options& options, const Policy& policy, std::uint8_t command,
                                       std::uint8_t option) {
    // DO and DONT concern this end's own use, kept in the local arrays; WILL and WONT concern the
    // peer's, kept in the remote arrays.
    const bool aboutLocal = command == kDo || command == kDont;
    OptionState& state = aboutLocal ? options.local[option] : options.remote[option];
    const bool agreed = aboutLocal ? policy.local[option] : policy.remote[option];
    bool& refused = aboutLocal ? options.refusedLocal[option] : options.refusedRemote[option];
    const std::uint8_t yes = aboutLocal ? kWill : kDo;
    const std::uint8_t no = aboutLocal ? kWont : kDont;
    const bool enable = command == kDo || command == kWill;
    if (enable) {
        switch (state) {
            case OptionState::Yes:
                return {};
            // The peer's verb answers our own request, so it only moves the state and is not
            // answered.
            case OptionState::WantYes:
                state = OptionState::Yes;
                return {};
            case OptionState::No:
                if (agreed) {
                    state = OptionState::Yes;
                    return verb(yes, option);
                }
                // For example, a server getting DO 1 (echo) sends IAC WONT 1 and marks it refused;
                // a second DO 1 gets nothing.
                if (refused) {
                    return {};
                }
                refused = true;
                return verb(no, option);
        }
    }
    // A WONT or DONT always leaves the option at No; the refused flag is left as it is.
    const OptionState before = state;
    state = OptionState::No;
    // Yes → No is acknowledged; a refusal of our own request (WantYes) and a repeated
    // refusal (No) need no answer.
    return before == OptionState::Yes ? verb(no, option) : std::vector<std::uint8_t>{};
}

}  // namespace dravensil::telnet
