#pragma once
// Where the task records of running jobs are listed (the queue panel's list). A job reaches it
// only through its app loop: every call below runs on `loop()`.
#include <nlohmann/json.hpp>

#include <string>

namespace tavrin {

class Scheduler;
class TaskManager;

class TaskList {
 public:
  virtual ~TaskList() = default;
  // The loop the list lives on, and the registry of running jobs' controllers.
  virtual Scheduler& loop() const = 0;
  virtual TaskManager& taskManager() const = 0;
  // Puts the task in front of the list (a record without an id gets one); returns its id.
  virtual std::string addTask(nlohmann::json task) = 0;
  // Shallow merge; nothing when no task has the id.
  virtual void updateTask(const std::string& id, const nlohmann::json& changes) = 0;
};

}  // namespace tavrin
