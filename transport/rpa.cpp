// RPA log-on.
#include "transport/rpa.h"

#include "core/log.h"
#include "transport/conn.h"

int RPALogon(ConnectionObject* conn, int send)
{
    (void)send;
    if (!conn)
        return 0;
    // The token exchange is not built yet: the log-on fails without sending anything.
    log_vwrite(1, 4, "RPALogon<%d>: RPA log-on is not available", conn->seq);
    return 0;
}
