#pragma once

#include "platform/Services.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace tellux::test {

// Answers questions from a script, so no test ever waits on a modal box. A question can be closed from
// outside while it is shown; it then takes no answer from the script (the user never gave one).
class ScriptedAnswers {
public:
    std::deque<bool> answers; // answers to the next questions; "no" once they run out
    // Runs while a question is shown, as the user takes time to answer and events go on meanwhile.
    std::function<void()> whileAsking;
    // Questions shown right now, and the most ever shown at once (one inside the other).
    int openQuestions = 0;
    int mostOpenQuestions = 0;

    // Shows a question until whileAsking has run; closed is called if closer closes it meanwhile.
    bool answer(QuestionCloser& closer, std::function<void()> closed) {
        bool wasClosed = false;
        mostOpenQuestions = std::max(mostOpenQuestions, ++openQuestions);
        closer.setCloseShown([&wasClosed, closed = std::move(closed)] {
            wasClosed = true;
            closed();
        });
        if (whileAsking)
            whileAsking();
        closer.setCloseShown({});
        --openQuestions;
        if (wasClosed || closer.isClosed() || answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
};

} // namespace tellux::test
