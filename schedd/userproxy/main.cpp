// qvuserproxy: touches a job owner's files as the owner for the job-queue
// daemon.
#include "QvUserProxy.h"

int main(int argc, char** argv) {
    QvUserProxy* proxy = new QvUserProxy();
    proxy->main(argc, argv);
    delete proxy;
    return 0;
}
