#include "config/ConfigContext.h"

#include "job/RecordCodings.h"
#include "sdo/FieldTable.h"
#include "util/TextFunctions.h"

int ConfigContext::append(QV_Specification, Element*) { return 0; }

Element* ConfigContext::fetch_reference(NameRef*) { return nullptr; }

int ConfigContext::decodeName(QvStream& stream) {
    string got;
    if (!QvStringCoding::decode(got, stream)) return 0;
    if (name.empty()) {
        name = got;
        return 1;
    }
    return strcmpx(got.c_str(), name.c_str()) == 0;
}

int ConfigContext::encodeNamed(QvStream& stream, QV_Specification id) {
    // The name always goes: a reader finds or files the object by it. The
    // fields follow as the running transaction wants them.
    return route_variable(stream, id, __PRETTY_FUNCTION__) && Context::encode(stream);
}
