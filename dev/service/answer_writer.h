// Writes a provider answer to the tool's call piece by piece, as its control says.
#pragma once

#include <cstddef>

#include "dev/service/mock_provider.h"
#include "dev/service/service_state.h"

namespace httplib {
struct Response;
}

namespace quorvex::service {

// How often a stalled answer looks whether its client is still there (real time: it polls the
// socket).
inline constexpr std::chrono::milliseconds stallPoll{20};

// Sets res up to write answer when the route has returned; the pieces are made and written one by
// one, paced, cut or stalled as control says. Keeps providerCalls[call] up to date: its pieces,
// bytes and, once the writing is over, its ending.
void writeAnswer(service::state& s, std::size_t call, providerReply answer,
                 const providerControl& control, httplib::Response& res);

}  // namespace quorvex::service
