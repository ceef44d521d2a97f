// Type declarations for the page API of the Morvane desktop game window: the window.__MORVANE_* globals that
// the shell defines at the start of every page of the game's web site, and the hook __MORVANE_AUDIO_EVENT
// that a page may define to receive music events.
//
// The globals are optional here because the same site also runs in ordinary browsers, where they are
// absent (unless dev-standin.js stands in for them). Test `window.__MORVANE_APP_VERSION` once; when it is a
// string, every other global is there too.
//
// Use from TypeScript: `/// <reference types="@morvane/page-api" />` (or list the package under
// "types" in tsconfig.json). From JavaScript with checkJs: the same reference comment, or pass this file
// to tsc beside the scripts.

/** The game window's state, as answered by `__MORVANE_GET_STATE`. Sizes are physical pixels. */
interface MorvaneWindowState {
  /** Whether the window is in full screen. */
  fullscreen: boolean;
  /** Content-area width in physical pixels (0 when it cannot be read). */
  width: number;
  /** Content-area height in physical pixels (0 when it cannot be read). */
  height: number;
  /** Width of the monitor that holds the window, in physical pixels (0 when there is none). */
  screenWidth: number;
  /** Height of the monitor that holds the window, in physical pixels (0 when there is none). */
  screenHeight: number;
}

/**
 * A display mode for the next start. Exactly "fullscreen" (case-sensitive) starts in full screen; any
 * other text, such as "windowed", starts windowed at the saved resolution.
 */
type MorvaneDisplayMode = 'fullscreen' | 'windowed' | (string & {});

/**
 * A windowed size for the next start: width, a lowercase "x", height, in logical pixels, e.g. "1280x720".
 * Any text is stored; at the next start a width that does not read as a whole number falls back to 1920,
 * a height to 1080.
 */
type MorvaneResolution = `${number}x${number}` | (string & {});

/**
 * What Discord shows for the player. Each update replaces the whole activity: a key left out takes its
 * default, never the value of an earlier update. Only string values count; a key of another type is
 * treated as left out. The elapsed-time counter always runs from the application's start.
 */
interface MorvaneActivity {
  /** First line. Default "Morvane". */
  details?: string;
  /** Second line. Default "In Menus". */
  state?: string;
  /** Key of the large picture in the Discord application's assets. Default "logo". */
  largeImage?: string;
  /** Tooltip of the large picture. Default "Morvane". */
  largeText?: string;
  /** Key of the small picture. Default: no small picture. */
  smallImage?: string;
  /** Tooltip of the small picture. Default: none. */
  smallText?: string;
  /** Label of the one button; the button appears only when `buttonUrl` is given too. */
  buttonLabel?: string;
  /** Address the button opens; the button appears only when `buttonLabel` is given too. */
  buttonUrl?: string;
}

/** A system error text: the operating system's message, then " (os error N)". */
type MorvaneSystemErrorText = `${string} (os error ${number})`;

/** The rejection of recording under dev-standin.js, outside the desktop app. */
type MorvaneStandinRecordError = 'Recording is only available in the Morvane desktop app';

/** Rejection texts of `__MORVANE_RECORD.start()`. */
type MorvaneRecordStartError =
  | 'poisoned lock: another task failed inside'
  | 'Already recording'
  /** The encoder is missing beside the executable (Linux build). */
  | 'ffmpeg not found next to application'
  /** The encoder is missing beside the executable (Windows build). */
  | 'ffmpeg.exe not found next to application'
  /** The game window is not an X11 window, e.g. under Wayland (Linux build). */
  | 'Not an X11 window'
  /** The game window has no Win32 handle (Windows build). */
  | 'Not a Win32 window'
  | `Failed to get window handle: ${string}`
  /** The encoder could not be started, or it ended within its first moments: "… it exited at once (exit status N)". */
  | `Failed to start ffmpeg: ${string}`
  /** The recordings folder could not be created. */
  | MorvaneSystemErrorText
  | `Recorder failed${string}`
  | MorvaneStandinRecordError;

/** Rejection texts of `__MORVANE_RECORD.stop()`. */
type MorvaneRecordStopError =
  | 'poisoned lock: another task failed inside'
  | 'Not recording'
  /** Also "Recorder failed: ffmpeg wrote no video file (exit status N)": the encoder left no video. */
  | `Recorder failed${string}`
  | MorvaneStandinRecordError;

/**
 * Rejection texts of the page bridge itself, for any call: a page of another origin, or a call that does not
 * come from the top frame of the game's site, is refused; a command name that is not known is not found.
 */
type MorvaneBridgeError = `Command ${string} refused: ${string}` | `Command ${string} not found`;

/**
 * The argument error of a command whose arguments are missing or of the wrong JSON type, e.g.
 * "invalid args `height` for command `set_window_size`: command set_window_size missing required key height".
 * Functions of the page API that give back nothing leave this rejection unhandled in the page.
 */
type MorvaneArgumentError = `invalid args \`${string}\` for command \`${string}\`: ${string}`;

/**
 * The rejection of a call whose message to the app, the command with all its arguments as JSON text, is
 * larger than 32 MiB (33554432 bytes). This is the only bound on the size of arguments: a string or value of
 * any size under it arrives whole.
 */
type MorvaneMessageTooLargeError =
  `bridge message refused: ${number} bytes of JSON text, more than the limit of 33554432`;

/** Events that the music player reports to `__MORVANE_AUDIO_EVENT`. */
type MorvaneAudioEventName = 'ended' | 'error' | 'timeupdate';

/**
 * The hook a page defines to receive music events. It is called with the event name, the playback position
 * and the track's duration, both in seconds: "timeupdate" several times a second during playback with the
 * position and duration (duration 0 while unknown); "ended" with 0 and 0 when a track reaches its end (the
 * track does not loop, the page picks what plays next); "error" with 0 and 0 when the track cannot be
 * loaded or decoded. Its return value is not used.
 */
type MorvaneAudioEventHook = (event: MorvaneAudioEventName, time: number, duration: number) => void;

/** Gameplay recording of the game window to an MP4 file, through the ffmpeg program beside the executable. */
interface MorvaneRecord {
  /**
   * Starts recording the game window (30 frames per second, H.264, no sound, no mouse pointer) into a new
   * file "recordings/Morvane_<stamp>.mp4" in the application's folder.
   * @returns a promise of the new file's path; it rejects with a {@link MorvaneRecordStartError}
   * (for example "Already recording"), and nothing changes then.
   */
  start(): Promise<string>;
  /**
   * Stops the recording and waits until the file is finished.
   * @returns a promise of the finished file's path (the one `start` gave); it rejects with a
   * {@link MorvaneRecordStopError} ("Not recording" when none runs).
   */
  stop(): Promise<string>;
  /** @returns a promise of whether a recording is running; it never rejects. */
  status(): Promise<boolean>;
}

/**
 * Background music, played by a hidden window of the shell so that it goes on while the game window loads
 * other pages. Every function only starts the request and gives back nothing; what happens to the track is
 * reported to `__MORVANE_AUDIO_EVENT`.
 */
interface MorvaneAudio {
  /**
   * Replaces the current track with `url` from `startTime` seconds (0 when left out or falsy). Give a full
   * address such as `location.origin + '/music/theme.ogg'`: the music plays in a hidden window whose page
   * is not on the site, so a relative address does not reach the site. The track starts silent and rises
   * to the volume set with `setVolume` (0.35 at first) once it plays. A `startTime` that is not a number
   * makes the call fail unseen.
   */
  play(url: string, startTime?: number): void;
  /** Fades the playing track out over 1 second, then pauses it. */
  pause(): void;
  /** Continues a paused track (position above 0) at the set volume, without a fade. */
  resume(): void;
  /** Ends the current track at once; no event follows. */
  stop(): void;
  /**
   * Sets the volume, a fraction from 0 to 1 (values outside are held to that range), for the playing
   * track and the ones that follow.
   */
  setVolume(volume: number): void;
  /**
   * Fades the current track out over half a second and leaves it paused, without an "ended" event; the page
   * starts the next track with `play`.
   */
  skip(): void;
}

/**
 * The shell's native commands by name: the argument object each takes and the value its promise resolves
 * with. The `__MORVANE_*` functions call these; only `debug_log` has no function of its own.
 */
interface MorvaneCommands {
  exit_app: { args: {}; answer: null };
  set_fullscreen: { args: { enabled: boolean }; answer: null };
  /** Whole numbers from 0 to 4294967295, logical pixels. */
  set_window_size: { args: { width: number; height: number }; answer: null };
  get_window_state: { args: {}; answer: MorvaneWindowState };
  save_display_config: { args: { mode: MorvaneDisplayMode; resolution: MorvaneResolution }; answer: null };
  /**
   * Appends `msg` exactly as given, then a line feed, to the application's diagnostic log (audio_debug.log):
   * line breaks and control characters in it are written as they are, and nothing is cut.
   */
  debug_log: { args: { msg: string }; answer: null };
  discord_update: { args: { data: unknown }; answer: null };
  recording_start: { args: {}; answer: string };
  recording_stop: { args: {}; answer: string };
  recording_status: { args: {}; answer: boolean };
  audio_play: { args: { url: string; startTime: number }; answer: null };
  audio_pause: { args: {}; answer: null };
  audio_resume: { args: {}; answer: null };
  audio_stop: { args: {}; answer: null };
  audio_set_volume: { args: { volume: number }; answer: null };
  audio_skip: { args: {}; answer: null };
  /** The music window's report, passed on to `__MORVANE_AUDIO_EVENT` of the game page. */
  audio_event: { args: { event: string; time?: number | null; duration?: number | null }; answer: null };
}

/**
 * The shell's low-level invoke function behind the page API: calls one native command by name with one
 * argument object. Pages use the `__MORVANE_*` functions instead, and this only for `debug_log`.
 * Rejections carry the error text: a {@link MorvaneBridgeError}, a {@link MorvaneArgumentError}, a
 * {@link MorvaneMessageTooLargeError}, or the recorder's errors. The arguments together may make up to
 * 32 MiB of JSON text; no single argument has a size limit of its own.
 */
type MorvaneInvoke = <C extends keyof MorvaneCommands>(
  command: C,
  ...args: {} extends MorvaneCommands[C]['args']
    ? [args?: MorvaneCommands[C]['args']]
    : [args: MorvaneCommands[C]['args']]
) => Promise<MorvaneCommands[C]['answer']>;

/**
 * The page API as the game window defines it, every member present. On `window` the same members are
 * optional; once `__MORVANE_APP_VERSION` is a string, a script may treat `window` as this type.
 */
interface MorvanePageApi {
  /**
   * The desktop application's version ("1.0.0"); a string exactly when the page runs in the game window of
   * the desktop application (or under dev-standin.js). Use it to detect the page API.
   */
  __MORVANE_APP_VERSION: string;

  /** Ends the application: the windows close and the process exits with status 0. Gives back nothing. */
  __MORVANE_EXIT: () => void;

  /**
   * Switches the game window to borderless full screen (true) or back to a normal window (false). Leaving
   * full screen this way keeps the window without title bar and borders until `__MORVANE_SET_SIZE`.
   * Gives back nothing; the saved display settings are not touched.
   */
  __MORVANE_SET_FULLSCREEN: (enabled: boolean) => void;

  /**
   * Leaves full screen, shows title bar and borders, and sizes the content area to `width` x `height`
   * logical pixels, centred; a size that does not fit strictly inside the monitor maximises the window
   * instead. Both must be whole numbers from 0 to 4294967295, else the call fails unseen. Gives back nothing;
   * the saved display settings are not touched.
   */
  __MORVANE_SET_SIZE: (width: number, height: number) => void;

  /** @returns a promise of the window's state (physical pixels: logical sizes times the display scale). */
  __MORVANE_GET_STATE: () => Promise<MorvaneWindowState>;

  /**
   * Saves the display mode and windowed resolution for the next start (in the user's settings file
   * display.json). The current window does not change. Gives back nothing.
   */
  __MORVANE_SAVE_DISPLAY: (mode: MorvaneDisplayMode, resolution: MorvaneResolution) => void;

  /**
   * Replaces the player's Discord activity with `activity` (all defaults when left out or falsy). Gives back
   * nothing; when Discord is not running the update is dropped, and the outcome is only logged.
   */
  __MORVANE_DISCORD: (activity?: MorvaneActivity | null) => void;

  /** Recording of the game window. */
  __MORVANE_RECORD: MorvaneRecord;

  /** Background music. */
  __MORVANE_AUDIO: MorvaneAudio;
}

interface Window extends Partial<MorvanePageApi> {
  /** Defined by the page, never by the shell, to receive music events. */
  __MORVANE_AUDIO_EVENT?: MorvaneAudioEventHook;

  /** The shell's invoke function; absent outside the game window and in pages the bridge refuses. */
  readonly __morvaneInvoke?: MorvaneInvoke;
}
