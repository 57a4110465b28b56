/* halvexdec: a GStreamer decoder for tracker modules, played through the
 * emulated card by libhalvex. It takes the whole module from upstream
 * (audio/x-mod), then gives 16-bit stereo frames at 44 100 Hz, the card's
 * own; it answers duration and position queries, seeks in time, and tags
 * the stream with the song's title and format.
 *
 *   gst-launch-1.0 filesrc location=song.xm ! decodebin ! audioconvert ! autoaudiosink
 */
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <libhalvex/halvex.h>
#include <string.h>

#define HALVEX_RATE 44100
#define HALVEX_FRAMES_PER_BUFFER 4096
/* Modules past this are refused: DOS could not hold them either. */
#define HALVEX_LARGEST_MODULE G_GUINT64_CONSTANT(0xFFFFFFFF)

GST_DEBUG_CATEGORY_STATIC(halvex_debug);
#define GST_CAT_DEFAULT halvex_debug

typedef struct _HalvexDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  GByteArray* bytes;  /* the module as it arrives */
  GMutex lock;        /* the module: one thread at a time */
  halvex_module* module;
  guint64 frames;     /* frames pushed since the segment's start */
  GstClockTime start; /* where the segment starts */
  gboolean need_segment;
  /* properties */
  gboolean as_built;
  gint card;
  gint loops;
} HalvexDec;

typedef struct _HalvexDecClass {
  GstElementClass parent_class;
} HalvexDecClass;

enum { PROP_0, PROP_AS_BUILT, PROP_CARD, PROP_LOOPS };

#define HALVEX_TYPE_DEC (halvex_dec_get_type())
#define HALVEX_DEC(obj) ((HalvexDec*)(obj))
G_DEFINE_TYPE(HalvexDec, halvex_dec, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-mod"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", layout = (string) interleaved, "
                    "rate = (int) 44100, channels = (int) 2"));

static GstClockTime frames_to_time(guint64 frames) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, HALVEX_RATE);
}

static void push_tags(HalvexDec* dec) {
  GstTagList* tags = gst_tag_list_new_empty();
  const char* title = halvex_title(dec->module);
  const char* format = halvex_format_name(halvex_format(dec->module));
  if (title[0] != '\0') gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, NULL);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, format, GST_TAG_AUDIO_CODEC, format, NULL);
  const char* message = halvex_message(dec->module);
  if (message[0] != '\0') gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, message, NULL);
  gst_pad_push_event(dec->srcpad, gst_event_new_tag(tags));
}

static void push_segment(HalvexDec* dec) {
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.start = dec->start;
  segment.time = dec->start;
  segment.position = dec->start;
  gst_pad_push_event(dec->srcpad, gst_event_new_segment(&segment));
  dec->need_segment = FALSE;
}

/* The streaming task: a buffer of frames at a time, then the end. */
static void halvex_dec_loop(gpointer data) {
  HalvexDec* dec = HALVEX_DEC(data);
  if (dec->need_segment) push_segment(dec);
  GstBuffer* buffer = gst_buffer_new_allocate(NULL, HALVEX_FRAMES_PER_BUFFER * 4, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  g_mutex_lock(&dec->lock);
  const long n = halvex_read_s16(dec->module, HALVEX_RATE, 2, (int16_t*)map.data, HALVEX_FRAMES_PER_BUFFER);
  g_mutex_unlock(&dec->lock);
  gst_buffer_unmap(buffer, &map);
  if (n <= 0) {
    gst_buffer_unref(buffer);
    if (n < 0) GST_ELEMENT_ERROR(dec, STREAM, DECODE, (NULL), ("%s", halvex_error_message((int)-n)));
    gst_pad_push_event(dec->srcpad, gst_event_new_eos());
    gst_pad_pause_task(dec->srcpad);
    return;
  }
  gst_buffer_set_size(buffer, (gsize)n * 4);
  GST_BUFFER_PTS(buffer) = dec->start + frames_to_time(dec->frames);
  GST_BUFFER_DURATION(buffer) = dec->start + frames_to_time(dec->frames + (guint64)n) - GST_BUFFER_PTS(buffer);
  dec->frames += (guint64)n;
  const GstFlowReturn flow = gst_pad_push(dec->srcpad, buffer);
  if (flow != GST_FLOW_OK) {
    if (flow == GST_FLOW_EOS || flow < GST_FLOW_EOS) {
      if (flow != GST_FLOW_EOS) GST_ELEMENT_FLOW_ERROR(dec, flow);
      gst_pad_push_event(dec->srcpad, gst_event_new_eos());
    }
    gst_pad_pause_task(dec->srcpad);
  }
}

/* The whole module has come: open it and start giving its sound. */
static gboolean halvex_dec_open(HalvexDec* dec) {
  halvex_settings settings;
  halvex_settings_init(&settings);
  settings.arithmetic = dec->as_built ? HALVEX_ARITHMETIC_AS_BUILT : HALVEX_ARITHMETIC_EXACT;
  settings.card = dec->card;
  settings.loops = dec->loops;
  halvex_module* module = NULL;
  const int error = halvex_open_memory(dec->bytes->data, dec->bytes->len, &settings, &module, NULL);
  if (error != HALVEX_OK) {
    GST_ELEMENT_ERROR(dec, STREAM, DECODE, (NULL), ("%s", halvex_error_message(error)));
    return FALSE;
  }
  g_mutex_lock(&dec->lock);
  dec->module = module;
  g_mutex_unlock(&dec->lock);
  gchar* stream_id = gst_pad_create_stream_id(dec->srcpad, GST_ELEMENT(dec), NULL);
  gst_pad_push_event(dec->srcpad, gst_event_new_stream_start(stream_id));
  g_free(stream_id);
  GstCaps* caps = gst_pad_get_pad_template_caps(dec->srcpad);
  gst_pad_push_event(dec->srcpad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  dec->start = 0;
  dec->frames = 0;
  dec->need_segment = TRUE;
  push_tags(dec);
  return gst_pad_start_task(dec->srcpad, halvex_dec_loop, dec, NULL);
}

static GstFlowReturn halvex_dec_chain(GstPad* pad G_GNUC_UNUSED, GstObject* parent, GstBuffer* buffer) {
  HalvexDec* dec = HALVEX_DEC(parent);
  if (dec->module != NULL) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  const gboolean fits = (guint64)dec->bytes->len + map.size <= HALVEX_LARGEST_MODULE;
  if (fits) g_byte_array_append(dec->bytes, map.data, (guint)map.size);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  if (!fits) {
    GST_ELEMENT_ERROR(dec, STREAM, TOO_LAZY, (NULL), ("%s", halvex_error_message(HALVEX_ERROR_TOO_LARGE)));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

static gboolean halvex_dec_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  HalvexDec* dec = HALVEX_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      gst_event_unref(event);
      if (dec->module == NULL && !halvex_dec_open(dec)) return FALSE;
      return TRUE;
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_TAG:
      /* Upstream's are about the file's bytes, not the sound. */
      gst_event_unref(event);
      return TRUE;
    default: return gst_pad_event_default(pad, parent, event);
  }
}

static gboolean halvex_dec_seek(HalvexDec* dec, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate <= 0 || start_type != GST_SEEK_TYPE_SET || start < 0 || dec->module == NULL)
    return FALSE;
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) gst_pad_push_event(dec->srcpad, gst_event_new_flush_start());
  else gst_pad_pause_task(dec->srcpad);
  GST_PAD_STREAM_LOCK(dec->srcpad);
  g_mutex_lock(&dec->lock);
  const int error = halvex_seek_seconds(dec->module, (double)start / GST_SECOND);
  halvex_position position;
  halvex_get_position(dec->module, &position);
  g_mutex_unlock(&dec->lock);
  if (flush) gst_pad_push_event(dec->srcpad, gst_event_new_flush_stop(TRUE));
  /* The segment starts where the seek landed (within a few milliseconds). */
  dec->start = (GstClockTime)(position.seconds * GST_SECOND);
  dec->frames = 0;
  dec->need_segment = TRUE;
  gst_pad_start_task(dec->srcpad, halvex_dec_loop, dec, NULL);
  GST_PAD_STREAM_UNLOCK(dec->srcpad);
  return error == HALVEX_OK;
}

static gboolean halvex_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  HalvexDec* dec = HALVEX_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean done = halvex_dec_seek(dec, event);
    gst_event_unref(event);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean halvex_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  HalvexDec* dec = HALVEX_DEC(parent);
  GstFormat format;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      gst_query_parse_duration(query, &format, NULL);
      if (format != GST_FORMAT_TIME || dec->module == NULL) return FALSE;
      g_mutex_lock(&dec->lock);
      const double seconds = halvex_duration(dec->module);
      g_mutex_unlock(&dec->lock);
      if (seconds < 0) return FALSE;
      gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)(seconds * GST_SECOND));
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      gst_query_parse_position(query, &format, NULL);
      if (format != GST_FORMAT_TIME || dec->module == NULL) return FALSE;
      gst_query_set_position(query, GST_FORMAT_TIME, (gint64)(dec->start + frames_to_time(dec->frames)));
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME) return FALSE;
      gst_query_set_seeking(query, GST_FORMAT_TIME, dec->module != NULL, 0, -1);
      return TRUE;
    }
    default: return gst_pad_query_default(pad, parent, query);
  }
}

static void halvex_dec_forget(HalvexDec* dec) {
  g_mutex_lock(&dec->lock);
  halvex_close(dec->module);
  dec->module = NULL;
  g_mutex_unlock(&dec->lock);
  g_byte_array_set_size(dec->bytes, 0);
}

static GstStateChangeReturn halvex_dec_change_state(GstElement* element, GstStateChange transition) {
  HalvexDec* dec = HALVEX_DEC(element);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) gst_pad_stop_task(dec->srcpad);
  const GstStateChangeReturn result = GST_ELEMENT_CLASS(halvex_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) halvex_dec_forget(dec);
  return result;
}

static void halvex_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  HalvexDec* dec = HALVEX_DEC(object);
  switch (id) {
    case PROP_AS_BUILT: dec->as_built = g_value_get_boolean(value); break;
    case PROP_CARD: dec->card = g_value_get_int(value); break;
    case PROP_LOOPS: dec->loops = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void halvex_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  HalvexDec* dec = HALVEX_DEC(object);
  switch (id) {
    case PROP_AS_BUILT: g_value_set_boolean(value, dec->as_built); break;
    case PROP_CARD: g_value_set_int(value, dec->card); break;
    case PROP_LOOPS: g_value_set_int(value, dec->loops); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void halvex_dec_finalize(GObject* object) {
  HalvexDec* dec = HALVEX_DEC(object);
  halvex_close(dec->module);
  g_byte_array_unref(dec->bytes);
  g_mutex_clear(&dec->lock);
  G_OBJECT_CLASS(halvex_dec_parent_class)->finalize(object);
}

static void halvex_dec_class_init(HalvexDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = halvex_dec_set_property;
  object_class->get_property = halvex_dec_get_property;
  object_class->finalize = halvex_dec_finalize;
  g_object_class_install_property(
      object_class, PROP_AS_BUILT,
      g_param_spec_boolean("as-built", "As built", "The original player's arithmetic instead of the trackers' exact one",
                           FALSE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(
      object_class, PROP_CARD,
      g_param_spec_int("card", "Card",
                       "The card fitted: -1 the arithmetic's own (the later one for the exact arithmetic, the first "
                       "for as-built), 0 the first (1 MiB), 1 the later one (16 MiB)",
                       HALVEX_CARD_DEFAULT, HALVEX_CARD_LATER, HALVEX_CARD_DEFAULT, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(
      object_class, PROP_LOOPS,
      g_param_spec_int("loops", "Loops", "Passes through the song (-1: until the song stops)", -1, 255, 1,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  element_class->change_state = halvex_dec_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Tracker module decoder", "Codec/Decoder/Audio",
                                        "Plays MOD, S3M, XM and IT modules through an emulated GUS card",
                                        "the halvex project");
}

static void halvex_dec_init(HalvexDec* dec) {
  dec->bytes = g_byte_array_new();
  g_mutex_init(&dec->lock);
  dec->card = HALVEX_CARD_DEFAULT;
  dec->loops = 1;
  dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(dec->sinkpad, halvex_dec_chain);
  gst_pad_set_event_function(dec->sinkpad, halvex_dec_sink_event);
  gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);
  dec->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(dec->srcpad, halvex_dec_src_event);
  gst_pad_set_query_function(dec->srcpad, halvex_dec_src_query);
  gst_pad_use_fixed_caps(dec->srcpad);
  gst_element_add_pad(GST_ELEMENT(dec), dec->srcpad);
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(halvex_debug, "halvexdec", 0, "tracker modules through the emulated card");
  /* Above the other module decoders, so that decodebin takes this one. */
  return gst_element_register(plugin, "halvexdec", GST_RANK_PRIMARY + 1, HALVEX_TYPE_DEC);
}

#define PACKAGE "halvex"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, halvex, "Tracker modules through an emulated GUS card",
                  plugin_init, "1.0.0", "unknown", "halvex", "unknown")
