#include "engine/daemons/py/publishing.hpp"

namespace pellar::engine::daemons::py {

void publish_json(nb::handle adict, nb::handle publisher) { publisher.attr("send_json")(adict); }

nb::dict reply(const char* type, nb::handle result) {
  nb::dict message;
  message["type"] = type;
  message["result"] = result;
  return message;
}

void publish_pong_message(nb::handle publisher) { publish_json(reply("pong", nb::none()), publisher); }

}  // namespace pellar::engine::daemons::py
