/*
 * Picks one classifier and turns its action into the run's result. Classifiers are tried in
 * configuration order and the first full match wins, so later ones are not evaluated. The match
 * supplies an action and two ids, which the switch passes to the reflash or external tool step.
 */
#include "quorin/run/classification.h"

#include <glog/logging.h>

#include <iostream>

#include "quorin/classify/classifier.h"
#include "quorin/config/configuration.h"
#include "quorin/launch/actions.h"
#include "quorin/results.h"

namespace quorin {

Result ClassifyAndAct(Configuration& config, std::ostream& out) {
    const Classifier* matched = nullptr;
    for (const auto& classifier : config.classifiers) {
        if (!classifier) continue;
        const bool all = classifier->AllMatched();
        // A condition that could not be judged says why, naming its file, on
        // the error stream and in the log: the report holds only its own lines.
        for (const auto& checker : classifier->checkers) {
            // Runs before the match is acted on, so problems of classifiers that did not match are
            // reported too.
            if (!checker || checker->problem.empty()) continue;
            std::cerr << checker->problem << std::endl;
            LOG(WARNING) << checker->problem;
        }
        if (all) {
            matched = classifier.get();
            break;
        }
    }
    // Starting from the failure action lets a run without a match, or with an unknown action
    // value, end in kFailureClassifier.
    int32_t action = ActionFailure;
    int32_t id1 = 0;
    int32_t id2 = 0;
    if (matched) {
        out << "The device matches with classifier '" << matched->name << "'" << std::endl;
        action = matched->action;
        id1 = matched->id1;
        id2 = matched->id2;
    } else {
        out << "The device does not match any of the classifier" << std::endl;
    }

    switch (action) {
        case ActionSuccess:
            return commonlib::results::kSuccess;
        case ActionReflash:
            return Reflash(id1, config.reflash, *config.protocol, out);
        case ActionExternalTool:
            return RunExternalTool(id1, config.externalTools, out);
        case ActionReflashThenExternalTool: {
            // Here id1 selects the reflash and id2 the tool; a failed reflash skips the tool and
            // its own result is returned.
            const Result reflashed = Reflash(id1, config.reflash, *config.protocol, out);
            return reflashed.ok() ? RunExternalTool(id2, config.externalTools, out) : reflashed;
        }
        case ActionFailure:
        default:
            return results::kFailureClassifier;
    }
}

}  // namespace quorin
