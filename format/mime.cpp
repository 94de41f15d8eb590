// MIME section tree (least form: no tree is parsed yet).
#include "format/mime.h"

MIMESection* ParseMIMEMessage(MessageRecord* message)
{
    (void)message;
    return nullptr;
}

MIMESection* ParseMIMEMessageFree(MIMESection* root)
{
    (void)root; // ParseMIMEMessage hands out no tree yet
    return nullptr;
}
