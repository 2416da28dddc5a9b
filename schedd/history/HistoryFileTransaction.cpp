/*
 * Filters a job's elements by step id; one typed as a step that fails the cast gets 0.
 */
#include "HistoryFileTransaction.h"

#include "job/Step.h"
#include "sdo/Element.h"

int HistoryFileTransaction::onlyStep(Element* element, const string& id) {
    if (element == nullptr) return 0;
    if (element->sub_type() != QV_StepType) return 1;
    Step* step = dynamic_cast<Step*>(element);
    return step != nullptr && step->id() == id ? 1 : 0;
}
