/*
 * Sets up the lists of a user's command and sends the integer that ends an answer, 1 for an
 * administrator and 0 otherwise.
 */
#include "UserCommand.h"

#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

UserCommand::UserCommand(QvStream& stream, Machine* machine)
    : QvUserCommand(stream, machine),
      CmdUserList(0, 5),
      CmdHostList(0, 5),
      CmdStepList(0, 5),
      CmdJobList(0, 5),
      CmdGroupList(0, 5),
      CmdClassList(0, 5),
      CmdReservationList(0, 5),
      CmdPartitionList(0, 5),
      CmdBasePartitionList(0, 5),
      step_ids_list(0, 5),
      CmdDataList(0, 5),
      CmdOpList(0, 5),
      CmdETagList(0, 5),
      CmdElemList(0, 5) {}

UserCommand::~UserCommand() {}

int UserCommand::check_step(Step*) { return 1; }

// An empty user name gives 0 at once. With a verified identity the stream's own administrator test
// decides; in other states CmdUser is looked up among the administrator names.
int UserCommand::endingInteger() const {
    if (CmdUser.length() == 0) return 0;
    if (stream->identityState() == NetRecordStream::IDENTITY_VERIFIED)
        return stream->isQuiverstackAdministrator() ? 1 : 0;
    return SecurityUsers::isAdministratorName(CmdUser.c_str()) ? 1 : 0;
}

void UserCommand::send_ending_integer() {
    Element* ending = Element::allocate_int(endingInteger());
    // A failed send is only logged: the end of record is still tried, and the element is
    // deallocated on every path.
    if (!ending->route(*stream)) dprintfx(D_ALWAYS, "Cannot send ending integer indicator\n");
    if (!stream->endofrecord(TRUE)) dprintfx(D_ALWAYS, "Cannot send end of record\n");
    ending->deallocate();
}
