/*
 * Fills one parameters object with the step ids and operations and codes it into the body, holding
 * a reference on it until the coding is done.
 */
#include "ModifyBody.h"

#include "job/QvModifyParms.h"

namespace qvharness {

Body modifyBody(const std::vector<std::string>& steps, const std::vector<std::pair<int, Element*>>& operations) {
    QvModifyParms* parms = new QvModifyParms();
    parms->get_ref("test");
    for (const std::string& id : steps) parms->step_ids.insert(string(id.c_str()));
    for (const auto& op : operations) parms->addOperation(op.first, op.second);
    Body body;
    body.object(*parms, 230, 0);
    parms->rel_ref("test");
    return body;
}

}  // namespace qvharness
