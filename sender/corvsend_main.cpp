// corvsend: hands one message to the running client, or queues it into the account's outbox.
#include <sys/stat.h>

#include <cstdio>

#include "platform/dos/dos.h"
#include "sender/sender.h"

int main(int argc, char** argv)
{
    umask(077); // the mail store is private
    PlatEnvironmentInit();
    SendBanner();
    SendStart(argc, argv);
    SendParseCommandLine(argc, argv);
    SendSetWorkingDir();
    SendPipeOpen();

    static const char* const kModes[] = {"", "FAX", "Message", "Attachment"};
    std::printf("\nCorvsend started successfully in %s mode...\n\n", kModes[g_send.mode]);
    std::printf("    ...Sending file:  %s\n", g_send.file.c_str());
    std::printf("    ...Sending to:  %s\n", g_send.to.c_str());
    std::printf("    ...Sending with subject:  %s\n", g_send.subject.c_str());
    std::printf("    ...Sending from account:  %s\n\n", g_send.account_dir.c_str());

    if (!SendPrepareMessage())
        return g_send.state;
    SendHandOver(g_send.msg_path);
    std::printf("    ...Sent - Return Code:  %d\n\n", g_send.state);
    return g_send.state;
}
