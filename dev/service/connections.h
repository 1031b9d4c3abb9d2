// The service's own connections, found by their ends: the HTTP library hands a handler no
// socket and keeps no list of the connections it serves.
#pragma once

namespace quorvex::service {

// Closes, without an answer, the connection from 127.0.0.1:clientPort to the service's port.
void dropConnection(int servicePort, int clientPort);

// Closes every connection to the service's port, so that idle keep-alive connections end at
// once instead of after their time-out.
void dropConnections(int servicePort);

}  // namespace quorvex::service
