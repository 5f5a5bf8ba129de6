#ifndef KIV_KIV_H_
#define KIV_KIV_H_

// The one header an app includes: every public type of the library.

#include "kiv/channel/channel_query_builder.h"
#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel.h"
#include "kiv/client/client.h"
#include "kiv/client/client_error_delegate.h"
#include "kiv/client/connection_status.h"
#include "kiv/client/device_service.h"
#include "kiv/client/error_code.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/client/user_notifications_manager.h"
#include "kiv/feed/model/post.h"
#include "kiv/feed/model/post_reaction.h"
#include "kiv/feed/post/builder/post_creation_builder.h"
#include "kiv/feed/post/builder/post_personal_feed_builder.h"
#include "kiv/feed/post/builder/post_user_feed_builder.h"
#include "kiv/feed/post/post_creator.h"
#include "kiv/feed/reaction/post_reactor.h"
#include "kiv/feed/repository/feed_repository.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/collection_change.h"
#include "kiv/live_data/data_status.h"
#include "kiv/live_data/notification_token.h"
#include "kiv/live_data/object.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/image/image.h"
#include "kiv/platform/image/screen_scale.h"
#include "kiv/platform/observe/observable.h"
#include "kiv/user/model/user.h"
#include "kiv/user/user_flagger.h"
#include "kiv/user/user_repository.h"
#include "kiv/version.h"

#endif  // KIV_KIV_H_
